#include "signal/gaussian_smooth.h"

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
};

// Nonzero samples of x[0 .. count-1] and whether all are finite, read from
// the bits (no float compare), so the compiler vectorises it.
SampleScan scanSamples(const float* x, std::ptrdiff_t count) {
  constexpr std::uint32_t kMagnitude = 0x7fffffffu;
  constexpr std::uint32_t kExponent = 0x7f800000u;
  std::ptrdiff_t nonzero = 0;
  std::uint32_t nonFinite = 0;
  // Chunks whose counts fit the 32-bit lanes.
  constexpr std::ptrdiff_t kChunk = std::ptrdiff_t{1} << 30;
  for (std::ptrdiff_t start = 0; start < count; start += kChunk) {
    const std::ptrdiff_t end = count - start < kChunk ? count : start + kChunk;
    std::uint32_t chunkNonzero = 0;
    for (std::ptrdiff_t i = start; i < end; ++i) {
      std::uint32_t bits;
      std::memcpy(&bits, x + i, sizeof bits);
      chunkNonzero += (bits & kMagnitude) != 0 ? 1u : 0u;
      nonFinite |= (bits & kExponent) == kExponent ? 1u : 0u;
    }
    nonzero += chunkNonzero;
  }
  return {nonzero, nonFinite == 0};
}

// Smooths with the blocked forms, the weights already in `storage`. Returns
// -1, writing nothing, when its working storage cannot be obtained.
Status smoothBlocked(const float* input, float* output, std::ptrdiff_t count,
                     const GaussianKernel& kernel, const BlockForms& forms,
                     BlockedStorage& storage) {
  const std::ptrdiff_t h = kernel.halfWidth;
  const std::ptrdiff_t taps = 2 * h + 1;
  const std::ptrdiff_t blocks = (count + kBlock - 1) / kBlock;
  // Room for the last block's lanes beyond the signal; they read zeros and
  // are not written out.
  const std::ptrdiff_t extendedLength = blocks * kBlock + 2 * h;
  const std::ptrdiff_t signalLength = count + 2 * h;
  if (!ensureCapacity(storage.extended, storage.extendedCapacity, extendedLength))
    return kFailure;
  double* extended = storage.extended.get();
  const double* weights = storage.weights.get();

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
  const bool finite = whole.finite;

  // The sparse form: positions of the nonzero samples, ascending. Written
  // without a branch, so one slot past the last is needed.
  const bool sparse =
      finite && nonzero < signalLength &&
      ensureCapacity(storage.positions, storage.positionsCapacity, nonzero + 1);
  std::uint32_t* positions = storage.positions.get();
  if (sparse) {
    std::ptrdiff_t k = 0;
    for (std::ptrdiff_t t = 0; t < signalLength; ++t) {
      positions[k] = static_cast<std::uint32_t>(t);
      k += extended[t] != 0.0 ? 1 : 0;
    }
  }

  double sums[kBlock];
  std::ptrdiff_t first = 0;  // first position at or after the block's window
  std::ptrdiff_t last = 0;   // first position past it
  for (std::ptrdiff_t b = 0; b < blocks; ++b) {
    const std::ptrdiff_t i0 = b * kBlock;
    bool sparseBlock = false;
    if (sparse) {
      // The block's outputs read extended[i0 .. i0 + kBlock - 1 + 2H].
      const std::ptrdiff_t end = i0 + kBlock + 2 * h;
      while (first < nonzero && positions[first] < i0) ++first;
      if (last < first) last = first;
      while (last < nonzero && positions[last] < end) ++last;
      // One sparse step costs about what one dense step does.
      sparseBlock = last - first < taps;
    }
    if (sparseBlock) {
      forms.sparse(storage.reversed.get(), 2 * h + kBlock - 1 + i0,
                   positions + first, last - first, extended, sums);
    } else {
      forms.dense(weights, taps, extended + i0, sums);
    }
    const std::ptrdiff_t lanes = count - i0 < kBlock ? count - i0 : kBlock;
    for (std::ptrdiff_t l = 0; l < lanes; ++l)
      output[i0 + l] = static_cast<float>(sums[l]);
  }
  return kSuccess;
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

// The kernel of the last sigma and the blocked forms' storage.
struct SmoothingWorkspace::Parts {
  bool hasKernel = false;
  float sigma = 0.0f;
  GaussianKernel kernel;
  // Whether the kernel is one the blocked forms take (blockedFormsApply
  // without the size test), and its double weights are built.
  bool blockedKernel = false;
  BlockedStorage storage;
};

SmoothingWorkspace::SmoothingWorkspace() = default;
SmoothingWorkspace::~SmoothingWorkspace() = default;
void SmoothingWorkspace::release() { parts_.reset(); }

Status gaussianSmooth(const float* input, float* output, int n, float sigma) {
  SmoothingWorkspace workspace;
  return gaussianSmooth(input, output, n, sigma, workspace);
}

Status gaussianSmooth(const float* input, float* output, int n, float sigma,
                      SmoothingWorkspace& workspace) {
  const auto path =
      static_cast<SmoothingPath>(gSmoothingPath.load(std::memory_order_relaxed));
  if (path == SmoothingPath::kReference)
    return gaussianSmoothReference(input, output, n, sigma);
  if (n <= 0) return kSuccess;
  if (!workspace.parts_) {
    workspace.parts_.reset(new (std::nothrow) SmoothingWorkspace::Parts);
    if (!workspace.parts_) return kFailure;
  }
  SmoothingWorkspace::Parts& parts = *workspace.parts_;
  // The kernel depends on sigma alone (a refused sigma is never kept).
  if (!parts.hasKernel || !(parts.sigma == sigma)) {
    parts.hasKernel = false;
    parts.blockedKernel = false;
    if (buildKernel(sigma, parts.kernel) != kSuccess) return kFailure;
    parts.hasKernel = true;
    parts.sigma = sigma;
    parts.blockedKernel = kernelSuitsBlockedForms(parts.kernel) &&
                          buildBlockedWeights(parts.kernel, parts.storage);
  }
  const GaussianKernel& kernel = parts.kernel;
  const std::ptrdiff_t count = n;
  if (parts.blockedKernel && blockedSizeApplies(kernel, count)) {
    const BlockForms* forms = &kPortableForms;
#if VANTOREL_HAVE_AVX2_PATH
    if (path == SmoothingPath::kFastest && processorHasAvx2())
      forms = &kAvx2Forms;
#endif
    if (smoothBlocked(input, output, count, kernel, *forms, parts.storage) ==
        kSuccess)
      return kSuccess;
  }
  smoothDirect(input, output, count, kernel);
  return kSuccess;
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
