#include "signal/windowed_spectrum.h"

#include <fftw3.h>

#include <cmath>
#include <cstddef>
#include <memory>
#include <new>

namespace vantorel {
namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr double kFourPi = 12.566370614359172;

struct FftwFree {
  void operator()(fftw_complex* p) const { fftw_free(p); }
};
using FftwBuffer = std::unique_ptr<fftw_complex, FftwFree>;

// Owns one plan; destroyed before the buffers it was made for.
class FftwPlan {
 public:
  explicit FftwPlan(fftw_plan plan) : plan_(plan) {}
  ~FftwPlan() {
    if (plan_ != nullptr) fftw_destroy_plan(plan_);
  }
  FftwPlan(const FftwPlan&) = delete;
  FftwPlan& operator=(const FftwPlan&) = delete;
  fftw_plan get() const { return plan_; }

 private:
  fftw_plan plan_;
};

FftwBuffer allocateComplex(int n) {
  return FftwBuffer(static_cast<fftw_complex*>(
      fftw_malloc(sizeof(fftw_complex) * static_cast<std::size_t>(n))));
}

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
  FftwPlan plan(fftw_plan_dft_1d(n, input.get(), output.get(), FFTW_FORWARD,
                                 FFTW_ESTIMATE));
  if (plan.get() == nullptr) return kFailure;
  fftw_execute(plan.get());
  const int half = n / 2;
  const double normaliser = static_cast<double>(half);
  for (int k = 0; k < half; ++k) {
    const double re = output.get()[k][0];
    const double im = output.get()[k][1];
    const double re2 = re * re;
    const double im2 = im * im;
    magnitudes[k] = static_cast<float>(std::sqrt(re2 + im2) / normaliser);
  }
  return kSuccess;
}

Status windowedSpectrum(const float* signal, float* magnitudes, int n) {
  if (n < 1) return kFailure;
  const int half = n / 2;
  for (int k = 0; k < half; ++k) magnitudes[k] = 0.0f;
  std::unique_ptr<float[]> working(new (std::nothrow)
                                       float[static_cast<std::size_t>(n)]);
  if (!working) return kFailure;
  // A single sample has a zero denominator; its window value never reaches
  // an output (n/2 = 0), so any finite stand-in will do.
  const double denominator = n > 1 ? static_cast<double>(n - 1) : 1.0;
  for (int i = 0; i < n; ++i) {
    const double id = i;
    const double a = (id * kTwoPi) / denominator;
    const double b = (id * kFourPi) / denominator;
    const double w = (0.42 - 0.5 * std::cos(a)) + 0.08 * std::cos(b);
    working[static_cast<std::size_t>(i)] =
        static_cast<float>(w * static_cast<double>(signal[i]));
  }
  return magnitudeSpectrum(working.get(), magnitudes, n) == kSuccess
             ? kSuccess
             : kFailure;
}

}  // namespace vantorel
