// Gaussian smoothing with mirrored edges.
#pragma once

#include <cstddef>
#include <memory>

#include "signal/common.h"

namespace vantorel {

namespace smoothing {
struct WorkspaceParts;
}  // namespace smoothing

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
//
// Runs the path chosen by setSmoothingPath. Every path gives the bits of
// gaussianSmoothReference: the fast ones only change which sums are formed
// at once, never the order of the terms within one output's sum, and skip
// only terms that leave the sum unchanged (zero samples under finite
// weights). They need up to about 12 n + 56 H bytes of working storage beyond
// the kernel, and use the plain form when it cannot be obtained, for H = 0,
// and for a kernel wider than the signal whose extension would pass 2^20
// samples.
Status gaussianSmooth(const float* input, float* output, int n, float sigma);

// What gaussianSmooth builds and allocates, kept for the next call: the
// kernel of the last sigma and the fast paths' working storage at the
// largest size used. One workspace serves one thread at a time; it holds its
// storage until it is released or destroyed.
class SmoothingWorkspace {
 public:
  SmoothingWorkspace();
  ~SmoothingWorkspace();
  SmoothingWorkspace(const SmoothingWorkspace&) = delete;
  SmoothingWorkspace& operator=(const SmoothingWorkspace&) = delete;
  void release();

 private:
  friend Status gaussianSmooth(const float*, float*, int, float,
                               SmoothingWorkspace&);
  friend class PartialSmoothing;

  std::unique_ptr<smoothing::WorkspaceParts> parts_;
};

// gaussianSmooth through a workspace: the same bits and statuses, without
// rebuilding the kernel for the sigma of the previous call or allocating
// storage that the workspace already holds.
Status gaussianSmooth(const float* input, float* output, int n, float sigma,
                      SmoothingWorkspace& workspace);

// The same result by the plain direct convolution, one output at a time.
// Kept as the reference that the fast paths are tested against.
Status gaussianSmoothReference(const float* input, float* output, int n,
                               float sigma);

// gaussianSmooth whose outputs are formed only as they are read, for a
// caller that needs the largest output and some outputs near a point. With
// nonnegative finite samples on a fast path, begin lays the signal out and
// at() forms the block of 32 outputs holding i on first use; maximum()
// forms only the blocks that could hold the largest output. Otherwise begin
// writes every output, as gaussianSmooth does. Either way each output read
// has gaussianSmooth's bits; outputs not read may stay unwritten. Valid
// until the workspace is used again.
class PartialSmoothing {
 public:
  explicit PartialSmoothing(SmoothingWorkspace& workspace)
      : workspace_(workspace) {}
  PartialSmoothing(const PartialSmoothing&) = delete;
  PartialSmoothing& operator=(const PartialSmoothing&) = delete;

  // gaussianSmooth's arguments and statuses.
  Status begin(const float* input, float* output, int n, float sigma);
  // Whether outputs are formed as they are read.
  bool partial() const { return partial_; }
  // output[i], 0 <= i < n.
  float at(int i);
  // The largest output; 0 when n <= 0.
  float maximum();

 private:
  SmoothingWorkspace& workspace_;
  float* output_ = nullptr;
  std::ptrdiff_t count_ = 0;
  bool partial_ = false;
};

// Which implementation gaussianSmooth runs, for the whole process.
//   kFastest    the widest instructions this processor has (the default):
//               AVX2 with fused multiply-adds where available, else kPortable
//   kPortable   blocked and zero-skipping, in plain C++ (no processor-specific
//               instructions beyond the build's baseline)
//   kReference  gaussianSmoothReference
// All three give the same bits; the switch lets benchmarks and tests compare
// them in one process. Reading it costs one relaxed atomic load per call.
enum class SmoothingPath { kFastest, kPortable, kReference };

// Returns 0, or -1 (switch unchanged) for a value outside the enumeration.
// Calls already running keep the path they started with.
Status setSmoothingPath(SmoothingPath path);
SmoothingPath smoothingPath();
// Whether kFastest uses the AVX2 form on this processor.
bool smoothingUsesAvx2();

}  // namespace vantorel
