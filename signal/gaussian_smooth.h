// Gaussian smoothing with mirrored edges.
#pragma once

#include "signal/common.h"

namespace vantorel {

// Largest kernel half-width that gaussianSmooth builds; a wider kernel is
// refused with -1 (it would need gigabytes and hours).
constexpr int kMaxKernelHalfWidth = 1 << 26;

// Convolves input[0..n-1] with a sampled, unnormalised Gaussian of standard
// deviation `sigma` (in samples) and writes output[0..n-1].
//
//   H    = roundToInt(float(3 * sigma))                    (halves to even)
//   w[j] = float(exp(-j^2 / (2 sigma^2)) * 1 / (sqrt(2 pi) sigma)), j = -H..H
//   out[i] = float(sum over j = -H..H ascending of w[j] * x[i + j]), in double
//
// Beyond both ends the signal is mirrored without repeating the end sample
// (... x2 x1 | x0 .. x(n-1) | x(n-2) ...); when H >= n the mirroring repeats
// (the extension is periodic with period 2(n-1)), so no index ever leaves
// the input. The weights keep their gain: they are not rescaled to sum to 1.
//
// `output` must not overlap `input`. Returns 0 when the output was written,
// or when n <= 0 (nothing to write). Returns -1 and leaves the output
// untouched when sigma is not a positive finite number, when H exceeds
// kMaxKernelHalfWidth, or when the kernel's storage cannot be obtained.
Status gaussianSmooth(const float* input, float* output, int n, float sigma);

// The same result by the plain direct convolution, one output at a time.
// Kept as the reference that the fast path is tested against.
Status gaussianSmoothReference(const float* input, float* output, int n,
                               float sigma);

}  // namespace vantorel
