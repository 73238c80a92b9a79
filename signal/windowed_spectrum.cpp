#include "signal/windowed_spectrum.h"

#include <fftw3.h>

#if defined(__SSE2__)
#include <emmintrin.h>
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

// magnitudes[k] = |output[k]| / (n/2), k < n/2.
void writeMagnitudes(const fftw_complex* output, float* magnitudes, int n) {
  const int half = n / 2;
  const double normaliser = static_cast<double>(half);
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
  }
#endif
  for (; k < half; ++k) {
    const double re = output[k][0];
    const double im = output[k][1];
    const double re2 = re * re;
    const double im2 = im * im;
    magnitudes[k] = static_cast<float>(std::sqrt(re2 + im2) / normaliser);
  }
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
  writeMagnitudes(output.get(), magnitudes, n);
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
  if (spectrumPath() == SpectrumPath::kReference)
    return windowedSpectrum(signal, magnitudes, n);
  if (n < 1) return kFailure;
  const int half = n / 2;
  for (int k = 0; k < half; ++k) magnitudes[k] = 0.0f;
  if (workspace.prepare(n) != kSuccess) return kFailure;
  SpectrumWorkspace::Parts& parts = *workspace.parts_;
  fftw_complex* input = parts.input.get();
  const double* window = parts.window.get();
  // The windowed sample is rounded to float as the plain form stores it.
  for (int i = 0; i < n; ++i) {
    const float windowed =
        static_cast<float>(window[i] * static_cast<double>(signal[i]));
    input[i][0] = static_cast<double>(windowed);
    input[i][1] = 0.0;
  }
  fftw_execute(parts.plan.get());
  writeMagnitudes(parts.output.get(), magnitudes, n);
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
