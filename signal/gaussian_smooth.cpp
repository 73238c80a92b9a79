/*
 * Routes a smoothing call to the direct convolution or to the blocked forms, by the process-wide
 * path switch, the kernel and the signal length. partsFor must come first: it puts the kernel of
 * sigma into the workspace, and the layout is then made from that kernel and the workspace's
 * storage. formBlock works from the finished layout, one block of outputs at a time. The overload
 * without a workspace makes a temporary one, so nothing is kept between its calls.
 */
#include "signal/gaussian_smooth.h"

#include <atomic>
#include <cstddef>
#include <memory>
#include <new>

#include "signal/blocked_smoothing.h"
#include "signal/gaussian_kernel.h"
#include "signal/smoothing_kernels.h"
#include "signal/smoothing_workspace.h"

namespace vantorel {

using smoothing::BlockedLayout;
using smoothing::blockedSizeApplies;
using smoothing::blockFormsFor;
using smoothing::buildKernel;
using smoothing::formBlock;
using smoothing::GaussianKernel;
using smoothing::layOutBlocked;
using smoothing::partsFor;
using smoothing::smoothDirect;
using smoothing::WorkspaceParts;

namespace {

// Relaxed access suffices because no other data is published through this value.
std::atomic<int> gSmoothingPath{static_cast<int>(SmoothingPath::kFastest)};

}  // namespace

Status gaussianSmoothReference(const float* input, float* output, int n,
                               float sigma) {
  if (n <= 0) return kSuccess;
  GaussianKernel kernel;
  if (buildKernel(sigma, kMaxKernelHalfWidth, kernel) != kSuccess) return kFailure;
  smoothDirect(input, output, n, kernel);
  return kSuccess;
}

SmoothingWorkspace::SmoothingWorkspace() = default;
// Defined here, where WorkspaceParts is complete; the header only declares it, and unique_ptr
// needs the full type to delete it.
SmoothingWorkspace::~SmoothingWorkspace() = default;
void SmoothingWorkspace::release() { parts_.reset(); }

namespace smoothing {

WorkspaceParts* partsFor(std::unique_ptr<WorkspaceParts>& owned, float sigma) {
  if (!owned) {
    owned.reset(new (std::nothrow) WorkspaceParts);
    if (!owned) return nullptr;
  }
  WorkspaceParts& parts = *owned;
  // The kernel depends on sigma alone (a refused sigma is never kept).
  if (!parts.hasKernel || !(parts.sigma == sigma)) {
    // Both flags drop before the rebuild, so a failure cannot leave the old sigma matched to a
    // half-replaced kernel; the next call builds again.
    parts.hasKernel = false;
    parts.blockedKernel = false;
    if (buildKernel(sigma, kMaxKernelHalfWidth, parts.kernel) != kSuccess) return nullptr;
    parts.hasKernel = true;
    parts.sigma = sigma;
    // False is no failure: the kernel still serves smoothDirect.
    parts.blockedKernel = kernelSuitsBlockedForms(parts.kernel) &&
                          buildBlockedWeights(parts.kernel, parts.storage);
  }
  return &parts;
}

}  // namespace smoothing

Status gaussianSmooth(const float* input, float* output, int n, float sigma) {
  SmoothingWorkspace workspace;
  return gaussianSmooth(input, output, n, sigma, workspace);
}

Status gaussianSmooth(const float* input, float* output, int n, float sigma,
                      SmoothingWorkspace& workspace) {
  // Read once, so a concurrent switch cannot mix two paths within a call.
  const SmoothingPath path = smoothingPath();
  if (path == SmoothingPath::kReference)
    return gaussianSmoothReference(input, output, n, sigma);
  // An empty signal succeeds before sigma is examined, even if sigma would be refused.
  if (n <= 0) return kSuccess;
  WorkspaceParts* parts = partsFor(workspace.parts_, sigma);
  if (parts == nullptr) return kFailure;
  const GaussianKernel& kernel = parts->kernel;
  const std::ptrdiff_t count = n;
  BlockedLayout& layout = parts->layout;
  // Every block will be read here, so the count passed on is the quotient rounded up: 70 samples
  // give (70 + 31) / 32 = 3.
  if (parts->blockedKernel && blockedSizeApplies(kernel, count)) {
    // Storage that cannot be had is a failure, not the direct form: that
    // is a hundred times slower at the sizes the blocked form takes.
    if (layOutBlocked(input, output, count, kernel,
                      blockFormsFor(path == SmoothingPath::kFastest),
                      (count + smoothing::kBlock - 1) / smoothing::kBlock, parts->storage,
                      layout) != kSuccess)
      return kFailure;
    for (std::ptrdiff_t b = 0; b < layout.blocks; ++b) formBlock(layout, b);
    return kSuccess;
  }
  smoothDirect(input, output, count, kernel);
  return kSuccess;
}

Status setSmoothingPath(SmoothingPath path) {
  switch (path) {
    case SmoothingPath::kFastest:
    case SmoothingPath::kPortable:
    case SmoothingPath::kReference:
      gSmoothingPath.store(static_cast<int>(path), std::memory_order_relaxed);
      return kSuccess;
  }
  return kFailure;
}

SmoothingPath smoothingPath() {
  return static_cast<SmoothingPath>(
      gSmoothingPath.load(std::memory_order_relaxed));
}

// Independent of the path switch: the answer does not change when kPortable or kReference is set.
bool smoothingUsesAvx2() { return processorHasAvx2(); }

}  // namespace vantorel
