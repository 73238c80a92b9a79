#include "signal/gaussian_smooth.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>
#define VANTOREL_HAVE_AVX2_PATH 1
#else
#define VANTOREL_HAVE_AVX2_PATH 0
#endif

namespace vantorel {
namespace {

constexpr double kTwoPi = 6.283185307179586;

// Kernel of 2H+1 single-precision weights, index j + H for offset j.
struct GaussianKernel {
  int halfWidth = 0;
  std::unique_ptr<float[]> weights;
};

Status buildKernel(float sigma, GaussianKernel& kernel) {
  if (!(sigma > 0.0f) || !std::isfinite(sigma)) return kFailure;
  const int halfWidth = roundToInt(static_cast<float>(3.0 * sigma));
  if (halfWidth < 0 || halfWidth > kMaxKernelHalfWidth) return kFailure;
  const std::size_t size = 2 * static_cast<std::size_t>(halfWidth) + 1;
  kernel.weights.reset(new (std::nothrow) float[size]);
  if (!kernel.weights) return kFailure;
  kernel.halfWidth = halfWidth;
  const double s = sigma;
  const double norm = 1.0 / (std::sqrt(kTwoPi) * s);
  for (int j = -halfWidth; j <= halfWidth; ++j) {
    const double jd = j;
    kernel.weights[static_cast<std::size_t>(j + halfWidth)] =
        static_cast<float>(std::exp(-(jd * jd) / (2.0 * s * s)) * norm);
  }
  return kSuccess;
}

// Index of the mirrored extension, about the first and the last sample,
// neither repeated. Periodic with period 2(n-1), so it stays in [0, n) for
// any offset; for |k| below n it is the single reflection.
inline std::ptrdiff_t mirrorIndex(std::ptrdiff_t k, std::ptrdiff_t n) {
  if (k >= 0 && k < n) return k;
  if (n == 1) return 0;
  const std::ptrdiff_t period = 2 * (n - 1);
  std::ptrdiff_t r = k % period;
  if (r < 0) r += period;
  return r < n ? r : period - r;
}

// The plain direct form, one output at a time, every term in ascending
// offset order.
void smoothDirect(const float* input, float* output, std::ptrdiff_t count,
                  const GaussianKernel& kernel) {
  const std::ptrdiff_t h = kernel.halfWidth;
  for (std::ptrdiff_t i = 0; i < count; ++i) {
    double sum = 0.0;
    for (std::ptrdiff_t j = -h; j <= h; ++j) {
      const float sample = input[mirrorIndex(i + j, count)];
      sum += static_cast<double>(kernel.weights[j + h]) *
             static_cast<double>(sample);
    }
    output[i] = static_cast<float>(sum);
  }
}

// ---------------------------------------------------------------------------
// Fast forms. Why they give the reference's bits:
//  * A float times a float is exact in double (24 + 24 significant bits, and
//    no overflow or underflow is possible), so w * x is the same number
//    however it is formed, and a fused multiply-add of it into the sum gives
//    the same rounding as the separate multiply and add.
//  * Each lane of a block holds one output's sum and receives its terms in
//    ascending offset order, as the reference does; lanes never mix.
//  * The mirrored signal is written out once (extended[t] = x[mirror(t - H)]),
//    so the edges are the interior of the extended signal.
//  * With finite weights, a term whose sample is +0 or -0 is +0 or -0, and
//    adding it leaves the sum unchanged: the sum starts at +0 and under
//    round-to-nearest can only become +0 again, never -0. So the sparse form
//    adds only the nonzero samples, and a lane outside a sample's reach adds
//    that sample times a zero weight. Both need finite samples (0 * inf is
//    NaN), so a signal with any infinity or NaN takes the dense form, which
//    adds every term.

// Outputs per block: eight AVX2 vectors of four doubles.
constexpr std::ptrdiff_t kBlock = 32;
// Beyond this many extended samples a kernel wider than the signal is left
// to the plain form (the extension would cost far more memory than it).
constexpr std::ptrdiff_t kMaxWideExtension = std::ptrdiff_t{1} << 20;

template <class T>
std::unique_ptr<T[]> allocateArray(std::ptrdiff_t count) {
  return std::unique_ptr<T[]>(new (std::nothrow)
                                  T[static_cast<std::size_t>(count)]);
}

// sums[l] = sum over j = 0 .. taps-1 of weights[j] * samples[l + j].
void denseBlockPortable(const double* weights, std::ptrdiff_t taps,
                        const double* samples, double* sums) {
  double acc[kBlock] = {};
  for (std::ptrdiff_t j = 0; j < taps; ++j) {
    const double w = weights[j];
    const double* s = samples + j;
    for (std::ptrdiff_t l = 0; l < kBlock; ++l) acc[l] += w * s[l];
  }
  for (std::ptrdiff_t l = 0; l < kBlock; ++l) sums[l] = acc[l];
}

// sums[l] = sum over k of reversed[offset - positions[k] + l] *
// extended[positions[k]], k ascending.
void sparseBlockPortable(const double* reversed, std::ptrdiff_t offset,
                         const std::uint32_t* positions, std::ptrdiff_t count,
                         const double* extended, double* sums) {
  double acc[kBlock] = {};
  for (std::ptrdiff_t k = 0; k < count; ++k) {
    const std::ptrdiff_t t = positions[k];
    const double v = extended[t];
    const double* r = reversed + (offset - t);
    for (std::ptrdiff_t l = 0; l < kBlock; ++l) acc[l] += r[l] * v;
  }
  for (std::ptrdiff_t l = 0; l < kBlock; ++l) sums[l] = acc[l];
}

#if VANTOREL_HAVE_AVX2_PATH
// The same two blocks with AVX2 fused multiply-adds: fmadd(a, b, c) rounds
// a * b + c once, and a * b is exact here, so it equals c + a * b.
__attribute__((target("avx2,fma"))) void denseBlockAvx2(
    const double* weights, std::ptrdiff_t taps, const double* samples,
    double* sums) {
  __m256d a0 = _mm256_setzero_pd(), a1 = _mm256_setzero_pd();
  __m256d a2 = _mm256_setzero_pd(), a3 = _mm256_setzero_pd();
  __m256d a4 = _mm256_setzero_pd(), a5 = _mm256_setzero_pd();
  __m256d a6 = _mm256_setzero_pd(), a7 = _mm256_setzero_pd();
  for (std::ptrdiff_t j = 0; j < taps; ++j) {
    const __m256d w = _mm256_broadcast_sd(weights + j);
    const double* s = samples + j;
    a0 = _mm256_fmadd_pd(w, _mm256_loadu_pd(s), a0);
    a1 = _mm256_fmadd_pd(w, _mm256_loadu_pd(s + 4), a1);
    a2 = _mm256_fmadd_pd(w, _mm256_loadu_pd(s + 8), a2);
    a3 = _mm256_fmadd_pd(w, _mm256_loadu_pd(s + 12), a3);
    a4 = _mm256_fmadd_pd(w, _mm256_loadu_pd(s + 16), a4);
    a5 = _mm256_fmadd_pd(w, _mm256_loadu_pd(s + 20), a5);
    a6 = _mm256_fmadd_pd(w, _mm256_loadu_pd(s + 24), a6);
    a7 = _mm256_fmadd_pd(w, _mm256_loadu_pd(s + 28), a7);
  }
  _mm256_storeu_pd(sums, a0);
  _mm256_storeu_pd(sums + 4, a1);
  _mm256_storeu_pd(sums + 8, a2);
  _mm256_storeu_pd(sums + 12, a3);
  _mm256_storeu_pd(sums + 16, a4);
  _mm256_storeu_pd(sums + 20, a5);
  _mm256_storeu_pd(sums + 24, a6);
  _mm256_storeu_pd(sums + 28, a7);
}

__attribute__((target("avx2,fma"))) void sparseBlockAvx2(
    const double* reversed, std::ptrdiff_t offset,
    const std::uint32_t* positions, std::ptrdiff_t count,
    const double* extended, double* sums) {
  __m256d a0 = _mm256_setzero_pd(), a1 = _mm256_setzero_pd();
  __m256d a2 = _mm256_setzero_pd(), a3 = _mm256_setzero_pd();
  __m256d a4 = _mm256_setzero_pd(), a5 = _mm256_setzero_pd();
  __m256d a6 = _mm256_setzero_pd(), a7 = _mm256_setzero_pd();
  for (std::ptrdiff_t k = 0; k < count; ++k) {
    const std::ptrdiff_t t = positions[k];
    const __m256d v = _mm256_broadcast_sd(extended + t);
    const double* r = reversed + (offset - t);
    a0 = _mm256_fmadd_pd(_mm256_loadu_pd(r), v, a0);
    a1 = _mm256_fmadd_pd(_mm256_loadu_pd(r + 4), v, a1);
    a2 = _mm256_fmadd_pd(_mm256_loadu_pd(r + 8), v, a2);
    a3 = _mm256_fmadd_pd(_mm256_loadu_pd(r + 12), v, a3);
    a4 = _mm256_fmadd_pd(_mm256_loadu_pd(r + 16), v, a4);
    a5 = _mm256_fmadd_pd(_mm256_loadu_pd(r + 20), v, a5);
    a6 = _mm256_fmadd_pd(_mm256_loadu_pd(r + 24), v, a6);
    a7 = _mm256_fmadd_pd(_mm256_loadu_pd(r + 28), v, a7);
  }
  _mm256_storeu_pd(sums, a0);
  _mm256_storeu_pd(sums + 4, a1);
  _mm256_storeu_pd(sums + 8, a2);
  _mm256_storeu_pd(sums + 12, a3);
  _mm256_storeu_pd(sums + 16, a4);
  _mm256_storeu_pd(sums + 20, a5);
  _mm256_storeu_pd(sums + 24, a6);
  _mm256_storeu_pd(sums + 28, a7);
}

bool processorHasAvx2() {
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  }();
  return has;
}
#else
bool processorHasAvx2() { return false; }
#endif

struct BlockForms {
  void (*dense)(const double*, std::ptrdiff_t, const double*, double*);
  void (*sparse)(const double*, std::ptrdiff_t, const std::uint32_t*,
                 std::ptrdiff_t, const double*, double*);
};

constexpr BlockForms kPortableForms = {denseBlockPortable, sparseBlockPortable};
#if VANTOREL_HAVE_AVX2_PATH
constexpr BlockForms kAvx2Forms = {denseBlockAvx2, sparseBlockAvx2};
#endif

// Whether the blocked forms apply: a real kernel (H = 0 is one multiply an
// output) of finite weights (a weight is +inf only for a sigma so small that
// H = 0, but it is cheap to make sure), and an extension of sensible size.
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

// Storage of the blocked forms for one kernel: its weights widened to double
// and reversed for the sparse form, and the extended signal and the nonzero
// positions, kept at the largest size asked for.
struct BlockedStorage {
  std::unique_ptr<double[]> weights;
  std::unique_ptr<double[]> reversed;
  std::unique_ptr<double[]> extended;
  std::ptrdiff_t extendedCapacity = 0;
  std::unique_ptr<std::uint32_t[]> positions;
  std::ptrdiff_t positionsCapacity = 0;
};

// Sizes `array` to hold at least `count` elements, keeping a larger one.
template <class T>
bool ensureCapacity(std::unique_ptr<T[]>& array, std::ptrdiff_t& capacity,
                    std::ptrdiff_t count) {
  if (array && capacity >= count) return true;
  array.reset();
  capacity = 0;
  array = allocateArray<T>(count);
  if (!array) return false;
  capacity = count;
  return true;
}

// The kernel's weights in double, plain and reversed with kBlock - 1 zeros on
// each side, so lane l of the block at i0 reads w[t - i0 - l] (zero outside
// the kernel) at reversed[offset - t + l], offset = 2H + kBlock - 1 + i0.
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

struct SampleScan {
  std::ptrdiff_t nonzero;
  bool finite;
  bool nonNegative;
};

// Nonzero samples of x[0 .. count-1], whether all are finite and whether
// none is below zero (-0 is not), read from the bits (no float compare), so
// the compiler vectorises it.
SampleScan scanSamples(const float* x, std::ptrdiff_t count) {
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

// A signal laid out for the blocked forms: its mirrored extension and, when
// the sparse form applies, the positions of its nonzero samples. Blocks of
// kBlock outputs are then formed one at a time, in any order.
struct BlockedLayout {
  const float* input = nullptr;
  float* output = nullptr;
  std::ptrdiff_t count = 0;
  std::ptrdiff_t h = 0;
  std::ptrdiff_t taps = 0;
  std::ptrdiff_t blocks = 0;
  std::ptrdiff_t extendedLength = 0;
  std::ptrdiff_t nonzero = 0;
  bool sparse = false;
  bool finite = false;
  bool nonNegative = false;
  const BlockForms* forms = nullptr;
  BlockedStorage* storage = nullptr;
};

// Lays out `input` in the storage, the weights already there. Returns -1,
// writing nothing, when its working storage cannot be obtained.
Status layOutBlocked(const float* input, float* output, std::ptrdiff_t count,
                     const GaussianKernel& kernel, const BlockForms& forms,
                     BlockedStorage& storage, BlockedLayout& layout) {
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
  for (std::ptrdiff_t t = h; t < interiorEnd; ++t)
    extended[t] = static_cast<double>(input[t - h]);
  for (std::ptrdiff_t t = interiorEnd; t < signalLength; ++t)
    extended[t] = static_cast<double>(input[mirrorIndex(t - h, count)]);
  for (std::ptrdiff_t t = signalLength; t < extendedLength; ++t)
    extended[t] = 0.0;
  // Every sample of the extension is an input sample, and every input
  // sample is in it, so the input says whether all are finite. For H < n the
  // ends mirror input[1 .. H] and input[n-1-H .. n-2] once each.
  const SampleScan whole = scanSamples(input, count);
  std::ptrdiff_t nonzero = 0;
  if (h < count) {
    nonzero = whole.nonzero + scanSamples(input + 1, h).nonzero +
              scanSamples(input + (count - 1 - h), h).nonzero;
  } else {
    for (std::ptrdiff_t t = 0; t < signalLength; ++t)
      nonzero += extended[t] != 0.0 ? 1 : 0;
  }

  // The sparse form: positions of the nonzero samples, ascending. Written
  // without a branch, so one slot past the last is needed.
  const bool sparse =
      whole.finite && nonzero < signalLength &&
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
  layout.taps = 2 * h + 1;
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

// Writes the outputs of block b.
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

std::atomic<int> gSmoothingPath{static_cast<int>(SmoothingPath::kFastest)};
}  // namespace

Status gaussianSmoothReference(const float* input, float* output, int n,
                               float sigma) {
  if (n <= 0) return kSuccess;
  GaussianKernel kernel;
  if (buildKernel(sigma, kernel) != kSuccess) return kFailure;
  smoothDirect(input, output, n, kernel);
  return kSuccess;
}

// The kernel of the last sigma, the blocked forms' storage, and the state
// of a partial smoothing.
struct SmoothingWorkspace::Parts {
  bool hasKernel = false;
  float sigma = 0.0f;
  GaussianKernel kernel;
  // Whether the kernel is one the blocked forms take (blockedFormsApply
  // without the size test), and its double weights are built.
  bool blockedKernel = false;
  BlockedStorage storage;
  // A partial smoothing: the layout, which blocks are formed, and the
  // arrays of its search for the largest output.
  BlockedLayout layout;
  std::unique_ptr<std::uint8_t[]> formed;
  std::ptrdiff_t formedCapacity = 0;
  std::unique_ptr<double[]> segmentSums;
  std::ptrdiff_t segmentCapacity = 0;
  std::unique_ptr<double[]> reach;
  std::ptrdiff_t reachCapacity = 0;
  std::unique_ptr<double[]> bounds;
  std::ptrdiff_t boundsCapacity = 0;
  std::unique_ptr<std::int32_t[]> order;
  std::ptrdiff_t orderCapacity = 0;
};

SmoothingWorkspace::SmoothingWorkspace() = default;
SmoothingWorkspace::~SmoothingWorkspace() = default;
void SmoothingWorkspace::release() { parts_.reset(); }

namespace {

// The workspace's parts with the kernel of sigma; null when sigma is refused
// or storage cannot be obtained.
SmoothingWorkspace::Parts* partsFor(std::unique_ptr<SmoothingWorkspace::Parts>& owned,
                                    float sigma) {
  if (!owned) {
    owned.reset(new (std::nothrow) SmoothingWorkspace::Parts);
    if (!owned) return nullptr;
  }
  SmoothingWorkspace::Parts& parts = *owned;
  // The kernel depends on sigma alone (a refused sigma is never kept).
  if (!parts.hasKernel || !(parts.sigma == sigma)) {
    parts.hasKernel = false;
    parts.blockedKernel = false;
    if (buildKernel(sigma, parts.kernel) != kSuccess) return nullptr;
    parts.hasKernel = true;
    parts.sigma = sigma;
    parts.blockedKernel = kernelSuitsBlockedForms(parts.kernel) &&
                          buildBlockedWeights(parts.kernel, parts.storage);
  }
  return &parts;
}

const BlockForms& formsFor(SmoothingPath path) {
#if VANTOREL_HAVE_AVX2_PATH
  if (path == SmoothingPath::kFastest && processorHasAvx2()) return kAvx2Forms;
#else
  (void)path;
#endif
  return kPortableForms;
}

}  // namespace

Status gaussianSmooth(const float* input, float* output, int n, float sigma) {
  SmoothingWorkspace workspace;
  return gaussianSmooth(input, output, n, sigma, workspace);
}

Status gaussianSmooth(const float* input, float* output, int n, float sigma,
                      SmoothingWorkspace& workspace) {
  const SmoothingPath path = smoothingPath();
  if (path == SmoothingPath::kReference)
    return gaussianSmoothReference(input, output, n, sigma);
  if (n <= 0) return kSuccess;
  SmoothingWorkspace::Parts* parts = partsFor(workspace.parts_, sigma);
  if (parts == nullptr) return kFailure;
  const GaussianKernel& kernel = parts->kernel;
  const std::ptrdiff_t count = n;
  BlockedLayout& layout = parts->layout;
  if (parts->blockedKernel && blockedSizeApplies(kernel, count) &&
      layOutBlocked(input, output, count, kernel, formsFor(path),
                    parts->storage, layout) == kSuccess) {
    for (std::ptrdiff_t b = 0; b < layout.blocks; ++b) formBlock(layout, b);
    return kSuccess;
  }
  smoothDirect(input, output, count, kernel);
  return kSuccess;
}

Status PartialSmoothing::begin(const float* input, float* output, int n,
                               float sigma) {
  partial_ = false;
  output_ = output;
  count_ = n > 0 ? n : 0;
  const SmoothingPath path = smoothingPath();
  if (path == SmoothingPath::kReference || n <= 0)
    return gaussianSmooth(input, output, n, sigma, workspace_);
  SmoothingWorkspace::Parts* parts = partsFor(workspace_.parts_, sigma);
  if (parts == nullptr) return kFailure;
  const GaussianKernel& kernel = parts->kernel;
  const std::ptrdiff_t count = n;
  BlockedLayout& layout = parts->layout;
  if (!parts->blockedKernel || !blockedSizeApplies(kernel, count) ||
      layOutBlocked(input, output, count, kernel, formsFor(path),
                    parts->storage, layout) != kSuccess) {
    smoothDirect(input, output, count, kernel);
    return kSuccess;
  }
  // The search for the largest output needs samples of one sign; with
  // others every block is formed now.
  if (layout.finite && layout.nonNegative &&
      ensureCapacity(parts->formed, parts->formedCapacity, layout.blocks)) {
    std::memset(parts->formed.get(), 0, static_cast<std::size_t>(layout.blocks));
    partial_ = true;
    return kSuccess;
  }
  for (std::ptrdiff_t b = 0; b < layout.blocks; ++b) formBlock(layout, b);
  return kSuccess;
}

float PartialSmoothing::at(int i) {
  if (partial_) {
    SmoothingWorkspace::Parts& parts = *workspace_.parts_;
    const std::ptrdiff_t b = i / kBlock;
    if (parts.formed[b] == 0) {
      formBlock(parts.layout, b);
      parts.formed[b] = 1;
    }
  }
  return output_[i];
}

// With nonnegative samples and weights, the outputs of block b are at most
//   bound(b) = sum over segments g of kBlock extended samples of
//              (sum of the segment) * (the largest weight any output of the
//              block gives any sample of the segment),
// the weight depending only on g - b (the kernel falls off from its centre,
// and so does its float rounding). Blocks are formed in the order of their
// bounds until the next bound is below the largest output found: every
// block left holds smaller outputs only. The margin covers the roundings of
// the bound and of the outputs (each a double sum of nonnegative terms
// rounded to float: a relative 2^-24 and, below the normal range, 2^-149).
float PartialSmoothing::maximum() {
  if (count_ == 0) return 0.0f;
  if (!partial_) {
    float top = output_[0];
    for (std::ptrdiff_t i = 1; i < count_; ++i)
      if (output_[i] > top) top = output_[i];
    return top;
  }
  SmoothingWorkspace::Parts& parts = *workspace_.parts_;
  const BlockedLayout& layout = parts.layout;
  const std::ptrdiff_t h = layout.h;
  const std::ptrdiff_t blocks = layout.blocks;
  // Block b reads segments b .. b + span.
  const std::ptrdiff_t span = (kBlock - 1 + 2 * h) / kBlock;
  const std::ptrdiff_t segments = blocks + span;
  // The bounds are formed kBlock at a time, reading up to kBlock - 1
  // segments (zeros) past the last.
  const std::ptrdiff_t boundGroups = (blocks + kBlock - 1) / kBlock;
  const std::ptrdiff_t segmentRoom = boundGroups * kBlock + span + kBlock;
  if (!ensureCapacity(parts.segmentSums, parts.segmentCapacity, segmentRoom) ||
      !ensureCapacity(parts.reach, parts.reachCapacity, span + 1) ||
      !ensureCapacity(parts.bounds, parts.boundsCapacity, boundGroups * kBlock) ||
      !ensureCapacity(parts.order, parts.orderCapacity, blocks)) {
    // No room for the search: form everything.
    float top = at(0);
    for (std::ptrdiff_t i = 1; i < count_; ++i) {
      const float v = at(static_cast<int>(i));
      if (v > top) top = v;
    }
    return top;
  }
  const double* extended = parts.storage.extended.get();
  const double* weights = parts.storage.weights.get();
  double* segmentSums = parts.segmentSums.get();
  // Four partial sums a segment: the bound does not depend on the order.
  for (std::ptrdiff_t g = 0; g < segments; ++g) {
    const std::ptrdiff_t start = g * kBlock;
    const std::ptrdiff_t end = std::min(start + kBlock, layout.extendedLength);
    double part[4] = {0.0, 0.0, 0.0, 0.0};
    std::ptrdiff_t t = start;
    for (; t + 4 <= end; t += 4)
      for (int l = 0; l < 4; ++l) part[l] += extended[t + l];
    for (; t < end; ++t) part[0] += extended[t];
    segmentSums[g] = (part[0] + part[1]) + (part[2] + part[3]);
  }
  for (std::ptrdiff_t g = segments; g < segmentRoom; ++g) segmentSums[g] = 0.0;
  // Output i of the block gives sample t the weight index t - i, which for
  // segment b + d spans kBlock d - (kBlock - 1) .. kBlock d + kBlock - 1.
  double* reach = parts.reach.get();
  for (std::ptrdiff_t d = 0; d <= span; ++d) {
    const std::ptrdiff_t lo = std::max<std::ptrdiff_t>(kBlock * d - (kBlock - 1), 0);
    const std::ptrdiff_t hi = std::min<std::ptrdiff_t>(kBlock * d + kBlock - 1, 2 * h);
    reach[d] = lo > hi ? 0.0 : weights[std::min(std::max(h, lo), hi)];
  }
  // bound(b) = sum over d of reach[d] * segmentSums[b + d]: the dense block
  // form computes it kBlock blocks at a time. A bound only chooses which
  // blocks to form, never what they hold, and the margin below covers any
  // rounding of it (the fused form included).
  double* bounds = parts.bounds.get();
  for (std::ptrdiff_t group = 0; group < boundGroups; ++group)
    layout.forms->dense(reach, span + 1, segmentSums + group * kBlock,
                        bounds + group * kBlock);
  const auto formedMaximum = [&](std::ptrdiff_t b, float top) {
    if (parts.formed[b] == 0) {
      formBlock(layout, b);
      parts.formed[b] = 1;
    }
    const std::ptrdiff_t i0 = b * kBlock;
    const std::ptrdiff_t end = std::min(i0 + kBlock, count_);
    for (std::ptrdiff_t i = i0; i < end; ++i)
      if (output_[i] > top) top = output_[i];
    return top;
  };
  const auto below = [](double bound, float top) {
    return bound * (1.0 + 1e-6) + 1e-37 < static_cast<double>(top);
  };
  // The block of the largest bound first; then only the blocks its largest
  // output does not rule out, in the order of their bounds.
  std::ptrdiff_t best = 0;
  for (std::ptrdiff_t b = 1; b < blocks; ++b)
    if (bounds[b] > bounds[best]) best = b;
  float top = formedMaximum(best, 0.0f);  // every output is +0 or more
  std::int32_t* order = parts.order.get();
  std::ptrdiff_t candidates = 0;
  for (std::ptrdiff_t b = 0; b < blocks; ++b)
    if (b != best && !below(bounds[b], top)) order[candidates++] = static_cast<std::int32_t>(b);
  std::sort(order, order + candidates,
            [bounds](std::int32_t x, std::int32_t y) { return bounds[x] > bounds[y]; });
  for (std::ptrdiff_t k = 0; k < candidates; ++k) {
    const std::ptrdiff_t b = order[k];
    if (below(bounds[b], top)) break;
    top = formedMaximum(b, top);
  }
  return top;
}

Status setSmoothingPath(SmoothingPath path) {
  switch (path) {
    case SmoothingPath::kFastest:
    case SmoothingPath::kPortable:
    case SmoothingPath::kReference:
      gSmoothingPath.store(static_cast<int>(path), std::memory_order_relaxed);
      return kSuccess;
  }
  return kFailure;
}

SmoothingPath smoothingPath() {
  return static_cast<SmoothingPath>(
      gSmoothingPath.load(std::memory_order_relaxed));
}

bool smoothingUsesAvx2() { return processorHasAvx2(); }

}  // namespace vantorel
