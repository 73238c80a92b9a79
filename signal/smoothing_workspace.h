// What a SmoothingWorkspace (gaussian_smooth.h) holds, for the smoothing's
// own files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "signal/blocked_smoothing.h"
#include "signal/gaussian_kernel.h"

namespace vantorel {
namespace smoothing {

// The kernel of the last sigma, the blocked forms' storage, and the state
// of a partial smoothing.
struct WorkspaceParts {
  bool hasKernel = false;
  float sigma = 0.0f;
  GaussianKernel kernel;
  // Whether the kernel is one the blocked forms take
  // (kernelSuitsBlockedForms), and its double weights are built.
  bool blockedKernel = false;
  BlockedStorage storage;
  // A partial smoothing: the layout, which blocks are formed, and the
  // arrays of its search for the largest output.
  BlockedLayout layout;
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

// The workspace's parts with the kernel of sigma; null when sigma is refused
// or storage cannot be obtained.
WorkspaceParts* partsFor(std::unique_ptr<WorkspaceParts>& owned, float sigma);

}  // namespace smoothing
}  // namespace vantorel
