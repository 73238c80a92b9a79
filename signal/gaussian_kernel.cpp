/*
 * Samples a Gaussian into float weights and convolves a signal with them one output at a time,
 * reading beyond either end through mirrorIndex.
 */
#include "signal/gaussian_kernel.h"

#include <cmath>
#include <new>

namespace vantorel {
namespace smoothing {

Status buildKernel(float sigma, int maxHalfWidth, GaussianKernel& kernel) {
  // The negated comparison also refuses NaN, which a test for sigma <= 0 would let past.
  if (!(sigma > 0.0f) || !std::isfinite(sigma)) return kFailure;
  // Sigma 1.5 gives 4.5, which rounds to the even 4, so the kernel has nine weights.
  const int halfWidth = roundToInt(static_cast<float>(3.0 * sigma));
  if (halfWidth < 0 || halfWidth > maxHalfWidth) return kFailure;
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

void smoothDirect(const float* input, float* output, std::ptrdiff_t count,
                  const GaussianKernel& kernel) {
  const std::ptrdiff_t h = kernel.halfWidth;
  for (std::ptrdiff_t i = 0; i < count; ++i) {
    double sum = 0.0;
    for (std::ptrdiff_t j = -h; j <= h; ++j) {
      // With count 4, index -2 has period 6 and remainder 4, so it reads input[2].
      const float sample = input[mirrorIndex(i + j, count)];
      sum += static_cast<double>(kernel.weights[j + h]) *
             static_cast<double>(sample);
    }
    output[i] = static_cast<float>(sum);
  }
}

}  // namespace smoothing
}  // namespace vantorel
