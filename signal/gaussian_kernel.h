// The sampled Gaussian that every smoothing path convolves with, the
// mirrored extension of a signal, and the plain direct convolution. Shared
// by the smoothing's own files; not for other callers.
#pragma once

#include <cstddef>
#include <memory>

#include "signal/common.h"

namespace vantorel {
namespace smoothing {

// Kernel of 2H+1 single-precision weights, index j + H for offset j.
struct GaussianKernel {
  int halfWidth = 0;
  std::unique_ptr<float[]> weights;
};

// Builds the kernel of sigma: H = roundToInt(float(3 sigma)), w[j] =
// float(exp(-j^2 / (2 sigma^2)) / (sqrt(2 pi) sigma)). Returns -1 when sigma
// is not a positive finite number or H exceeds maxHalfWidth (the kernel
// untouched), or when the storage cannot be obtained (the kernel without
// weights).
Status buildKernel(float sigma, int maxHalfWidth, GaussianKernel& kernel);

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
                  const GaussianKernel& kernel);

}  // namespace smoothing
}  // namespace vantorel
