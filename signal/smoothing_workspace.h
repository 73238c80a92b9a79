// What a SmoothingWorkspace holds, for the smoothing's own files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "signal/blocked_smoothing.h"
#include "signal/gaussian_kernel.h"
#include "signal/gaussian_smooth.h"

namespace vantorel {

// The kernel of the last sigma, the blocked forms' storage, and the state
// of a partial smoothing.
struct SmoothingWorkspace::Parts {
  bool hasKernel = false;
  float sigma = 0.0f;
  smoothing::GaussianKernel kernel;
  // Whether the kernel is one the blocked forms take
  // (kernelSuitsBlockedForms), and its double weights are built.
  bool blockedKernel = false;
  smoothing::BlockedStorage storage;
  // A partial smoothing: the layout, which blocks are formed, and the
  // arrays of its search for the largest output.
  smoothing::BlockedLayout layout;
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

namespace smoothing {

// The workspace's parts with the kernel of sigma; null when sigma is refused
// or storage cannot be obtained.
SmoothingWorkspace::Parts* partsFor(
    std::unique_ptr<SmoothingWorkspace::Parts>& owned, float sigma);

}  // namespace smoothing
}  // namespace vantorel
