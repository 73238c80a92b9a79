#include "signal/gaussian_smooth.h"

#include <cmath>
#include <cstddef>
#include <memory>
#include <new>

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

}  // namespace

Status gaussianSmoothReference(const float* input, float* output, int n,
                               float sigma) {
  if (n <= 0) return kSuccess;
  GaussianKernel kernel;
  if (buildKernel(sigma, kernel) != kSuccess) return kFailure;
  const std::ptrdiff_t h = kernel.halfWidth;
  const std::ptrdiff_t count = n;
  for (std::ptrdiff_t i = 0; i < count; ++i) {
    double sum = 0.0;
    for (std::ptrdiff_t j = -h; j <= h; ++j) {
      const float sample = input[mirrorIndex(i + j, count)];
      sum += static_cast<double>(kernel.weights[j + h]) *
             static_cast<double>(sample);
    }
    output[i] = static_cast<float>(sum);
  }
  return kSuccess;
}

Status gaussianSmooth(const float* input, float* output, int n, float sigma) {
  return gaussianSmoothReference(input, output, n, sigma);
}

}  // namespace vantorel
