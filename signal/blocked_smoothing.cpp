#include "signal/blocked_smoothing.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vantorel {
namespace smoothing {
namespace {

// Beyond this many extended samples a kernel wider than the signal is left
// to the plain form (the extension would cost far more memory than it).
constexpr std::ptrdiff_t kMaxWideExtension = std::ptrdiff_t{1} << 20;

struct SampleScan {
  std::ptrdiff_t nonzero;
  bool finite;
  bool nonNegative;
};

// Nonzero samples of x[0 .. count-1], whether all are finite and whether
// none is below zero (-0 is not), read from the bits (no float compare), so
// the compiler vectorises it.
inline __attribute__((always_inline)) SampleScan scanSamplesBody(const float* x,
                                                                 std::ptrdiff_t count) {
  constexpr std::uint32_t kMagnitude = 0x7fffffffu;
  constexpr std::uint32_t kExponent = 0x7f800000u;
  std::ptrdiff_t nonzero = 0;
  std::uint32_t nonFinite = 0;
  std::uint32_t negative = 0;
  // Chunks whose counts fit the 32-bit lanes.
  constexpr std::ptrdiff_t kChunk = std::ptrdiff_t{1} << 30;
  for (std::ptrdiff_t start = 0; start < count; start += kChunk) {
    const std::ptrdiff_t end = count - start < kChunk ? count : start + kChunk;
    std::uint32_t chunkNonzero = 0;
    for (std::ptrdiff_t i = start; i < end; ++i) {
      std::uint32_t bits;
      std::memcpy(&bits, x + i, sizeof bits);
      const std::uint32_t magnitude = bits & kMagnitude;
      chunkNonzero += magnitude != 0 ? 1u : 0u;
      nonFinite |= (bits & kExponent) == kExponent ? 1u : 0u;
      negative |= (bits != magnitude && magnitude != 0) ? 1u : 0u;
    }
    nonzero += chunkNonzero;
  }
  return {nonzero, nonFinite == 0, negative == 0};
}

// extended[t] = double(input[t]) for t < count.
inline __attribute__((always_inline)) void widenBody(const float* input, std::ptrdiff_t count,
                                                     double* extended) {
  for (std::ptrdiff_t t = 0; t < count; ++t) extended[t] = static_cast<double>(input[t]);
}

#if defined(__GNUC__) && defined(__x86_64__)
#define VANTOREL_LAYOUT_AVX2 1
// The same loops vectorised for AVX2: integer tests and exact widenings, so
// the same results.
__attribute__((target("avx2"))) SampleScan scanSamplesAvx2(const float* x,
                                                           std::ptrdiff_t count) {
  return scanSamplesBody(x, count);
}
__attribute__((target("avx2"))) void widenAvx2(const float* input, std::ptrdiff_t count,
                                               double* extended) {
  widenBody(input, count, extended);
}
#else
#define VANTOREL_LAYOUT_AVX2 0
#endif

// With `wide`, the AVX2 loops (the AVX2 forms run, so the processor has
// it); else the portable ones.
SampleScan scanSamples(const float* x, std::ptrdiff_t count, bool wide) {
#if VANTOREL_LAYOUT_AVX2
  if (wide) return scanSamplesAvx2(x, count);
#else
  (void)wide;
#endif
  return scanSamplesBody(x, count);
}

void widen(const float* input, std::ptrdiff_t count, double* extended, bool wide) {
#if VANTOREL_LAYOUT_AVX2
  if (wide) {
    widenAvx2(input, count, extended);
    return;
  }
#else
  (void)wide;
#endif
  widenBody(input, count, extended);
}

}  // namespace

bool kernelSuitsBlockedForms(const GaussianKernel& kernel) {
  const std::ptrdiff_t h = kernel.halfWidth;
  if (h == 0) return false;
  for (std::ptrdiff_t j = 0; j <= 2 * h; ++j)
    if (!std::isfinite(kernel.weights[j])) return false;
  return true;
}

bool blockedSizeApplies(const GaussianKernel& kernel, std::ptrdiff_t count) {
  const std::ptrdiff_t h = kernel.halfWidth;
  // Sizes are formed in 64 bits first, so a 32-bit target cannot overflow.
  const std::int64_t extended =
      (static_cast<std::int64_t>(count) + kBlock - 1) / kBlock * kBlock +
      2 * static_cast<std::int64_t>(h) + 2 * kBlock;
  if (extended > PTRDIFF_MAX / static_cast<std::int64_t>(sizeof(double)))
    return false;
  if (h >= count && count + 2 * h > kMaxWideExtension) return false;
  return true;
}

bool buildBlockedWeights(const GaussianKernel& kernel, BlockedStorage& storage) {
  const std::ptrdiff_t h = kernel.halfWidth;
  const std::ptrdiff_t taps = 2 * h + 1;
  const std::ptrdiff_t reversedLength = taps + 2 * (kBlock - 1);
  storage.weights = allocateArray<double>(taps);
  storage.reversed = allocateArray<double>(reversedLength);
  if (!storage.weights || !storage.reversed) return false;
  for (std::ptrdiff_t j = 0; j < taps; ++j)
    storage.weights[j] = static_cast<double>(kernel.weights[j]);
  for (std::ptrdiff_t r = 0; r < reversedLength; ++r) {
    const std::ptrdiff_t j = 2 * h + kBlock - 1 - r;
    storage.reversed[r] = (j >= 0 && j < taps) ? storage.weights[j] : 0.0;
  }
  return true;
}

Status layOutBlocked(const float* input, float* output, std::ptrdiff_t count,
                     const GaussianKernel& kernel, const BlockForms& forms,
                     std::ptrdiff_t blocksToForm, BlockedStorage& storage,
                     BlockedLayout& layout) {
  const std::ptrdiff_t h = kernel.halfWidth;
  const std::ptrdiff_t blocks = (count + kBlock - 1) / kBlock;
  // Room for the last block's lanes beyond the signal; they read zeros and
  // are not written out.
  const std::ptrdiff_t extendedLength = blocks * kBlock + 2 * h;
  const std::ptrdiff_t signalLength = count + 2 * h;
  if (!ensureCapacity(storage.extended, storage.extendedCapacity, extendedLength))
    return kFailure;
  double* extended = storage.extended.get();

  // The mirrored ends one by one, the interior as a straight copy.
  for (std::ptrdiff_t t = 0; t < h; ++t)
    extended[t] = static_cast<double>(input[mirrorIndex(t - h, count)]);
  const std::ptrdiff_t interiorEnd = h + count;
  widen(input, count, extended + h, forms.wide);
  for (std::ptrdiff_t t = interiorEnd; t < signalLength; ++t)
    extended[t] = static_cast<double>(input[mirrorIndex(t - h, count)]);
  for (std::ptrdiff_t t = signalLength; t < extendedLength; ++t)
    extended[t] = 0.0;
  // Every sample of the extension is an input sample, and every input
  // sample is in it, so the input says whether all are finite. For H < n the
  // ends mirror input[1 .. H] and input[n-1-H .. n-2] once each.
  const SampleScan whole = scanSamples(input, count, forms.wide);
  std::ptrdiff_t nonzero = 0;
  if (h < count) {
    nonzero = whole.nonzero + scanSamples(input + 1, h, forms.wide).nonzero +
              scanSamples(input + (count - 1 - h), h, forms.wide).nonzero;
  } else {
    for (std::ptrdiff_t t = 0; t < signalLength; ++t)
      nonzero += extended[t] != 0.0 ? 1 : 0;
  }

  // The sparse form: positions of the nonzero samples, ascending. Written
  // without a branch, so one slot past the last is needed. A block takes
  // that form when it reads fewer nonzero samples than the kernel has taps
  // (formBlock), and saves a step per tap it skips; listing costs a pass
  // over the extension, about a third of a step a sample (a step being one
  // tap of a block's 32 outputs; measured with the robust steps benchmark).
  // So they are listed when the blocks to be formed, at the signal's mean
  // density, save more than that: a dense average that a partial smoothing
  // reads a few blocks of, or a narrow kernel on it, does without.
  const std::ptrdiff_t taps = 2 * h + 1;
  const double meanNonzero = static_cast<double>(nonzero) *
                             static_cast<double>(kBlock + 2 * h) /
                             static_cast<double>(signalLength);
  const bool fewNonzero = static_cast<double>(blocksToForm) *
                              (static_cast<double>(taps) - meanNonzero) >
                          static_cast<double>(signalLength) / 3.0;
  const bool sparse =
      whole.finite && nonzero < signalLength && fewNonzero &&
      ensureCapacity(storage.positions, storage.positionsCapacity, nonzero + 1);
  if (sparse) {
    // Runs of eight zeros (+0 or -0: no bit but the sign set) are skipped
    // whole; a correlogram at a high rate is mostly such runs.
    std::uint32_t* positions = storage.positions.get();
    std::ptrdiff_t k = 0;
    std::ptrdiff_t t = 0;
    for (; t + 8 <= signalLength; t += 8) {
      std::uint64_t bits[8];
      std::memcpy(bits, extended + t, sizeof bits);
      std::uint64_t any = 0;
      for (int l = 0; l < 8; ++l) any |= bits[l] << 1;
      if (any == 0) continue;
      for (int l = 0; l < 8; ++l) {
        positions[k] = static_cast<std::uint32_t>(t + l);
        k += extended[t + l] != 0.0 ? 1 : 0;
      }
    }
    for (; t < signalLength; ++t) {
      positions[k] = static_cast<std::uint32_t>(t);
      k += extended[t] != 0.0 ? 1 : 0;
    }
  }
  layout.input = input;
  layout.output = output;
  layout.count = count;
  layout.h = h;
  layout.taps = taps;
  layout.blocks = blocks;
  layout.extendedLength = extendedLength;
  layout.nonzero = nonzero;
  layout.sparse = sparse;
  layout.finite = whole.finite;
  layout.nonNegative = whole.nonNegative;
  layout.forms = &forms;
  layout.storage = &storage;
  return kSuccess;
}

void formBlock(const BlockedLayout& layout, std::ptrdiff_t b) {
  const std::ptrdiff_t h = layout.h;
  const std::ptrdiff_t i0 = b * kBlock;
  const BlockedStorage& storage = *layout.storage;
  double sums[kBlock];
  bool sparseBlock = false;
  const std::uint32_t* first = nullptr;
  std::ptrdiff_t within = 0;
  if (layout.sparse) {
    // The block's outputs read extended[i0 .. i0 + kBlock - 1 + 2H].
    const std::uint32_t* positions = storage.positions.get();
    const std::uint32_t* end = positions + layout.nonzero;
    first = std::lower_bound(positions, end, static_cast<std::uint32_t>(i0));
    const std::uint32_t* last = std::lower_bound(
        first, end, static_cast<std::uint32_t>(i0 + kBlock + 2 * h));
    within = last - first;
    // One sparse step costs about what one dense step does.
    sparseBlock = within < layout.taps;
  }
  if (sparseBlock) {
    layout.forms->sparse(storage.reversed.get(), 2 * h + kBlock - 1 + i0, first,
                         within, storage.extended.get(), sums);
  } else {
    layout.forms->dense(storage.weights.get(), layout.taps,
                        storage.extended.get() + i0, sums);
  }
  const std::ptrdiff_t lanes =
      layout.count - i0 < kBlock ? layout.count - i0 : kBlock;
  for (std::ptrdiff_t l = 0; l < lanes; ++l)
    layout.output[i0 + l] = static_cast<float>(sums[l]);
}

}  // namespace smoothing
}  // namespace vantorel
