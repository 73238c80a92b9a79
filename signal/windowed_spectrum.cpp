#include "signal/windowed_spectrum.h"

#include <fftw3.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#define VANTOREL_SPECTRUM_AVX2 1
#else
#define VANTOREL_SPECTRUM_AVX2 0
#endif

#include <atomic>
#include <cmath>
#include <cstddef>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>

namespace vantorel {
namespace {

constexpr double kFourPi = 12.566370614359172;

// FFTW guarantees only fftw_execute to be safe from several threads at once;
// its planner and allocator share process-wide state. Spectra are taken on
// several threads at a time (the surrogate test has one estimator per
// worker), so every other FFTW call made here holds this lock. Transforms
// run outside it.
std::mutex fftwMutex;

struct FftwFree {
  void operator()(fftw_complex* p) const {
    try {
      std::lock_guard<std::mutex> lock(fftwMutex);
      fftw_free(p);
    } catch (const std::system_error&) {
      // The lock failed: leaking the buffer is safer than freeing unguarded.
    }
  }
};
using FftwBuffer = std::unique_ptr<fftw_complex, FftwFree>;

// Owns one plan; destroyed before the buffers it was made for.
class FftwPlan {
 public:
  explicit FftwPlan(fftw_plan plan = nullptr) : plan_(plan) {}
  ~FftwPlan() { destroy(); }
  FftwPlan(const FftwPlan&) = delete;
  FftwPlan& operator=(const FftwPlan&) = delete;
  fftw_plan get() const { return plan_; }
  // Destroys the plan held and takes `plan`.
  void reset(fftw_plan plan) {
    destroy();
    plan_ = plan;
  }

 private:
  void destroy() {
    if (plan_ == nullptr) return;
    try {
      std::lock_guard<std::mutex> lock(fftwMutex);
      fftw_destroy_plan(plan_);
    } catch (const std::system_error&) {
      // As for the buffers: leaked rather than destroyed unguarded.
    }
    plan_ = nullptr;
  }

  fftw_plan plan_;
};

// Null when the buffer cannot be obtained.
FftwBuffer allocateComplex(int n) {
  try {
    std::lock_guard<std::mutex> lock(fftwMutex);
    return FftwBuffer(static_cast<fftw_complex*>(
        fftw_malloc(sizeof(fftw_complex) * static_cast<std::size_t>(n))));
  } catch (const std::system_error&) {
    return FftwBuffer();
  }
}

// Null when no plan can be made.
fftw_plan makePlan(int n, fftw_complex* input, fftw_complex* output) {
  try {
    std::lock_guard<std::mutex> lock(fftwMutex);
    return fftw_plan_dft_1d(n, input, output, FFTW_FORWARD, FFTW_ESTIMATE);
  } catch (const std::system_error&) {
    return nullptr;
  }
}

// The symmetric Blackman window's value at i for length n. A single sample
// has a zero denominator; its window value never reaches an output (n/2 = 0),
// so any finite stand-in will do.
inline double blackman(int i, int n) {
  const double denominator = n > 1 ? static_cast<double>(n - 1) : 1.0;
  const double id = i;
  const double a = (id * kTwoPi) / denominator;
  const double b = (id * kFourPi) / denominator;
  return (0.42 - 0.5 * std::cos(a)) + 0.08 * std::cos(b);
}

// magnitudes[k] = |output[k]| / (n/2), k < n/2; returns the sum of
// double(magnitudes[k]) in index order, formed beside them (that sum's
// chain of additions, one after another, then overlaps the roots and
// quotients).
double writeMagnitudesPortable(const fftw_complex* output, float* magnitudes, int n) {
  const int half = n / 2;
  const double normaliser = static_cast<double>(half);
  double total = 0.0;
  int k = 0;
#if defined(__SSE2__)
  // Two terms at a time: the same squares, sum, correctly rounded root and
  // quotient as below, so the same bits.
  const __m128d divisor = _mm_set1_pd(normaliser);
  for (; k + 2 <= half; k += 2) {
    const __m128d a = _mm_loadu_pd(output[k]);      // re0, im0
    const __m128d b = _mm_loadu_pd(output[k + 1]);  // re1, im1
    const __m128d a2 = _mm_mul_pd(a, a);
    const __m128d b2 = _mm_mul_pd(b, b);
    const __m128d sum = _mm_add_pd(_mm_unpacklo_pd(a2, b2), _mm_unpackhi_pd(a2, b2));
    const __m128d magnitude = _mm_div_pd(_mm_sqrt_pd(sum), divisor);
    const __m128 single = _mm_cvtpd_ps(magnitude);
    _mm_storel_pi(reinterpret_cast<__m64*>(magnitudes + k), single);
    total += static_cast<double>(magnitudes[k]);
    total += static_cast<double>(magnitudes[k + 1]);
  }
#endif
  for (; k < half; ++k) {
    const double re = output[k][0];
    const double im = output[k][1];
    const double re2 = re * re;
    const double im2 = im * im;
    magnitudes[k] = static_cast<float>(std::sqrt(re2 + im2) / normaliser);
    total += static_cast<double>(magnitudes[k]);
  }
  return total;
}

#if VANTOREL_SPECTRUM_AVX2
// Four terms at a time with AVX2: the same squares, sums re^2 + im^2 (in
// that order, which decides the NaN a sum of two NaNs keeps; hadd would
// add im^2 + re^2), correctly rounded roots and quotients and the same
// additions in index order, so the same bits.
__attribute__((target("avx2"))) double writeMagnitudesAvx2(const fftw_complex* output,
                                                           float* magnitudes, int n) {
  const int half = n / 2;
  const double normaliser = static_cast<double>(half);
  const __m256d divisor = _mm256_set1_pd(normaliser);
  double total = 0.0;
  int k = 0;
  for (; k + 4 <= half; k += 4) {
    const __m256d a = _mm256_loadu_pd(output[k]);      // re0, im0, re1, im1
    const __m256d b = _mm256_loadu_pd(output[k + 2]);  // re2, im2, re3, im3
    const __m256d a2 = _mm256_mul_pd(a, a);
    const __m256d b2 = _mm256_mul_pd(b, b);
    // |0|^2, |2|^2, |1|^2, |3|^2, then in term order.
    const __m256d squares =
        _mm256_add_pd(_mm256_unpacklo_pd(a2, b2), _mm256_unpackhi_pd(a2, b2));
    const __m256d ordered = _mm256_permute4x64_pd(squares, 0xD8);
    const __m256d magnitude = _mm256_div_pd(_mm256_sqrt_pd(ordered), divisor);
    const __m128 single = _mm256_cvtpd_ps(magnitude);
    _mm_storeu_ps(magnitudes + k, single);
    const __m256d widened = _mm256_cvtps_pd(single);
    const __m128d low = _mm256_castpd256_pd128(widened);
    const __m128d high = _mm256_extractf128_pd(widened, 1);
    total += _mm_cvtsd_f64(low);
    total += _mm_cvtsd_f64(_mm_unpackhi_pd(low, low));
    total += _mm_cvtsd_f64(high);
    total += _mm_cvtsd_f64(_mm_unpackhi_pd(high, high));
  }
  for (; k < half; ++k) {
    const double re = output[k][0];
    const double im = output[k][1];
    magnitudes[k] = static_cast<float>(std::sqrt(re * re + im * im) / normaliser);
    total += static_cast<double>(magnitudes[k]);
  }
  return total;
}

#endif

// input[i] = (double(float(window[i] * double(signal[i]))), 0) from index
// `from` on: the windowed sample rounded to float as the plain form stores
// it.
void windowIntoPortable(const float* signal, const double* window, int from, int n,
                        fftw_complex* input) {
  for (int i = from; i < n; ++i) {
    const float windowed =
        static_cast<float>(window[i] * static_cast<double>(signal[i]));
    input[i][0] = static_cast<double>(windowed);
    input[i][1] = 0.0;
  }
}

#if VANTOREL_SPECTRUM_AVX2
// Four samples at a time: the same product and the same two roundings.
__attribute__((target("avx2"))) void windowIntoAvx2(const float* signal, const double* window,
                                                    int n, fftw_complex* input) {
  const __m256d zero = _mm256_setzero_pd();
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    const __m256d product =
        _mm256_mul_pd(_mm256_loadu_pd(window + i), _mm256_cvtps_pd(_mm_loadu_ps(signal + i)));
    const __m256d windowed = _mm256_cvtps_pd(_mm256_cvtpd_ps(product));  // w0 w1 w2 w3
    const __m256d low = _mm256_unpacklo_pd(windowed, zero);   // w0 0 w2 0
    const __m256d high = _mm256_unpackhi_pd(windowed, zero);  // w1 0 w3 0
    _mm256_storeu_pd(input[i], _mm256_permute2f128_pd(low, high, 0x20));      // w0 0 w1 0
    _mm256_storeu_pd(input[i + 2], _mm256_permute2f128_pd(low, high, 0x31));  // w2 0 w3 0
  }
  windowIntoPortable(signal, window, i, n, input);
}
#endif

void windowInto(const float* signal, const double* window, int n, fftw_complex* input) {
#if VANTOREL_SPECTRUM_AVX2
  if (processorHasAvx2()) {
    windowIntoAvx2(signal, window, n, input);
    return;
  }
#endif
  windowIntoPortable(signal, window, 0, n, input);
}

double writeMagnitudes(const fftw_complex* output, float* magnitudes, int n) {
#if VANTOREL_SPECTRUM_AVX2
  if (processorHasAvx2()) return writeMagnitudesAvx2(output, magnitudes, n);
#endif
  return writeMagnitudesPortable(output, magnitudes, n);
}

std::atomic<int> gSpectrumPath{static_cast<int>(SpectrumPath::kCached)};

}  // namespace

Status magnitudeSpectrum(const float* signal, float* magnitudes, int n) {
  if (n < 1) return kFailure;
  FftwBuffer input = allocateComplex(n);
  if (!input) return kFailure;
  FftwBuffer output = allocateComplex(n);
  if (!output) return kFailure;
  for (int j = 0; j < n; ++j) {
    input.get()[j][0] = static_cast<double>(signal[j]);
    input.get()[j][1] = 0.0;
  }
  // Declared after the buffers, so it is destroyed before they are freed.
  FftwPlan plan(makePlan(n, input.get(), output.get()));
  if (plan.get() == nullptr) return kFailure;
  fftw_execute(plan.get());
  // The plain form stays portable: the workspace's wide paths are tested
  // against it.
  writeMagnitudesPortable(output.get(), magnitudes, n);
  return kSuccess;
}

Status windowedSpectrum(const float* signal, float* magnitudes, int n) {
  if (n < 1) return kFailure;
  const int half = n / 2;
  for (int k = 0; k < half; ++k) magnitudes[k] = 0.0f;
  std::unique_ptr<float[]> working(new (std::nothrow)
                                       float[static_cast<std::size_t>(n)]);
  if (!working) return kFailure;
  for (int i = 0; i < n; ++i)
    working[static_cast<std::size_t>(i)] =
        static_cast<float>(blackman(i, n) * static_cast<double>(signal[i]));
  return magnitudeSpectrum(working.get(), magnitudes, n) == kSuccess
             ? kSuccess
             : kFailure;
}

// Buffers before the plan, so the plan is destroyed first.
struct SpectrumWorkspace::Parts {
  int n = 0;
  std::unique_ptr<double[]> window;
  FftwBuffer input;
  FftwBuffer output;
  FftwPlan plan;
};

SpectrumWorkspace::SpectrumWorkspace() = default;
SpectrumWorkspace::~SpectrumWorkspace() = default;

void SpectrumWorkspace::release() { parts_.reset(); }

int SpectrumWorkspace::length() const { return parts_ ? parts_->n : 0; }

Status SpectrumWorkspace::prepare(int n) {
  if (parts_ && parts_->n == n) return kSuccess;
  release();
  if (n < 1) return kFailure;
  std::unique_ptr<Parts> parts(new (std::nothrow) Parts);
  if (!parts) return kFailure;
  const std::size_t count = static_cast<std::size_t>(n);
  parts->window.reset(new (std::nothrow) double[count]);
  if (!parts->window) return kFailure;
  parts->input = allocateComplex(n);
  if (!parts->input) return kFailure;
  parts->output = allocateComplex(n);
  if (!parts->output) return kFailure;
  for (int i = 0; i < n; ++i) parts->window[static_cast<std::size_t>(i)] = blackman(i, n);
  // FFTW_ESTIMATE leaves the buffers alone and picks the plan by heuristics
  // from n and the buffers' alignment, both as in the plain form: the same
  // plan, the same bits.
  parts->plan.reset(makePlan(n, parts->input.get(), parts->output.get()));
  if (parts->plan.get() == nullptr) return kFailure;
  parts->n = n;
  parts_ = std::move(parts);
  return kSuccess;
}

Status windowedSpectrum(const float* signal, float* magnitudes, int n,
                        SpectrumWorkspace& workspace) {
  double magnitudeSum = 0.0;
  return windowedSpectrum(signal, magnitudes, n, workspace, magnitudeSum);
}

Status windowedSpectrum(const float* signal, float* magnitudes, int n,
                        SpectrumWorkspace& workspace, double& magnitudeSum) {
  magnitudeSum = 0.0;
  if (spectrumPath() == SpectrumPath::kReference) {
    const Status status = windowedSpectrum(signal, magnitudes, n);
    if (status == kSuccess)
      for (int k = 0; k < n / 2; ++k) magnitudeSum += static_cast<double>(magnitudes[k]);
    return status;
  }
  if (n < 1) return kFailure;
  const int half = n / 2;
  for (int k = 0; k < half; ++k) magnitudes[k] = 0.0f;
  if (workspace.prepare(n) != kSuccess) return kFailure;
  SpectrumWorkspace::Parts& parts = *workspace.parts_;
  fftw_complex* input = parts.input.get();
  const double* window = parts.window.get();
  windowInto(signal, window, n, input);
  fftw_execute(parts.plan.get());
  magnitudeSum = writeMagnitudes(parts.output.get(), magnitudes, n);
  return kSuccess;
}

Status setSpectrumPath(SpectrumPath path) {
  switch (path) {
    case SpectrumPath::kCached:
    case SpectrumPath::kReference:
      gSpectrumPath.store(static_cast<int>(path), std::memory_order_relaxed);
      return kSuccess;
  }
  return kFailure;
}

SpectrumPath spectrumPath() {
  return static_cast<SpectrumPath>(gSpectrumPath.load(std::memory_order_relaxed));
}

}  // namespace vantorel
