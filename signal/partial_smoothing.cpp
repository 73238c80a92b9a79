// PartialSmoothing (gaussian_smooth.h): the outputs formed only as they are
// read, and the search for the largest one.
#include "signal/gaussian_smooth.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "signal/blocked_smoothing.h"
#include "signal/gaussian_kernel.h"
#include "signal/smoothing_kernels.h"
#include "signal/smoothing_workspace.h"

namespace vantorel {

using smoothing::BlockedLayout;
using smoothing::blockedSizeApplies;
using smoothing::blockFormsFor;
using smoothing::ensureCapacity;
using smoothing::formBlock;
using smoothing::GaussianKernel;
using smoothing::kBlock;
using smoothing::layOutBlocked;
using smoothing::partsFor;
using smoothing::smoothDirect;
using smoothing::WorkspaceParts;

Status PartialSmoothing::begin(const float* input, float* output, int n,
                               float sigma) {
  partial_ = false;
  output_ = output;
  count_ = n > 0 ? n : 0;
  const SmoothingPath path = smoothingPath();
  if (path == SmoothingPath::kReference || n <= 0)
    return gaussianSmooth(input, output, n, sigma, workspace_);
  WorkspaceParts* parts = partsFor(workspace_.parts_, sigma);
  if (parts == nullptr) return kFailure;
  const GaussianKernel& kernel = parts->kernel;
  const std::ptrdiff_t count = n;
  BlockedLayout& layout = parts->layout;
  if (!parts->blockedKernel || !blockedSizeApplies(kernel, count)) {
    smoothDirect(input, output, count, kernel);
    return kSuccess;
  }
  // Storage that cannot be had is a failure, not the direct form, a
  // hundred times slower at these sizes.
  // A partial smoothing is read near its largest output and where a walk
  // from there crosses, about a kernel's width of blocks: the listing is
  // weighed for so many.
  const std::ptrdiff_t blocks = (count + kBlock - 1) / kBlock;
  const std::ptrdiff_t read = std::min(blocks, 2 + 2 * kernel.halfWidth / kBlock);
  if (layOutBlocked(input, output, count, kernel,
                    blockFormsFor(path == SmoothingPath::kFastest), read,
                    parts->storage, layout) != kSuccess)
    return kFailure;
  // The search for the largest output needs samples of one sign; with
  // others every block is formed now.
  if (layout.finite && layout.nonNegative &&
      ensureCapacity(parts->formed, parts->formedCapacity, layout.blocks)) {
    std::memset(parts->formed.get(), 0, static_cast<std::size_t>(layout.blocks));
    partial_ = true;
    return kSuccess;
  }
  for (std::ptrdiff_t b = 0; b < layout.blocks; ++b) formBlock(layout, b);
  return kSuccess;
}

float PartialSmoothing::at(int i) {
  if (partial_) {
    WorkspaceParts& parts = *workspace_.parts_;
    const std::ptrdiff_t b = i / kBlock;
    if (parts.formed[b] == 0) {
      formBlock(parts.layout, b);
      parts.formed[b] = 1;
    }
  }
  return output_[i];
}

// With nonnegative samples and weights, the outputs of block b are at most
//   bound(b) = sum over segments g of kBlock extended samples of
//              (sum of the segment) * (the largest weight any output of the
//              block gives any sample of the segment),
// the weight depending only on g - b (the kernel falls off from its centre,
// and so does its float rounding). Blocks are formed in the order of their
// bounds until the next bound is below the largest output found: every
// block left holds smaller outputs only. The margin covers the roundings of
// the bound and of the outputs (each a double sum of nonnegative terms
// rounded to float: a relative 2^-24 and, below the normal range, 2^-149).
float PartialSmoothing::maximum() {
  if (count_ == 0) return 0.0f;
  if (!partial_) {
    float top = output_[0];
    for (std::ptrdiff_t i = 1; i < count_; ++i)
      if (output_[i] > top) top = output_[i];
    return top;
  }
  WorkspaceParts& parts = *workspace_.parts_;
  const BlockedLayout& layout = parts.layout;
  const std::ptrdiff_t h = layout.h;
  const std::ptrdiff_t blocks = layout.blocks;
  // Block b reads segments b .. b + span.
  const std::ptrdiff_t span = (kBlock - 1 + 2 * h) / kBlock;
  const std::ptrdiff_t segments = blocks + span;
  // The bounds are formed kBlock at a time, reading up to kBlock - 1
  // segments (zeros) past the last.
  const std::ptrdiff_t boundGroups = (blocks + kBlock - 1) / kBlock;
  const std::ptrdiff_t segmentRoom = boundGroups * kBlock + span + kBlock;
  if (!ensureCapacity(parts.segmentSums, parts.segmentCapacity, segmentRoom) ||
      !ensureCapacity(parts.reach, parts.reachCapacity, span + 1) ||
      !ensureCapacity(parts.bounds, parts.boundsCapacity, boundGroups * kBlock) ||
      !ensureCapacity(parts.order, parts.orderCapacity, blocks)) {
    // No room for the search: form everything.
    float top = at(0);
    for (std::ptrdiff_t i = 1; i < count_; ++i) {
      const float v = at(static_cast<int>(i));
      if (v > top) top = v;
    }
    return top;
  }
  const double* extended = parts.storage.extended.get();
  const double* weights = parts.storage.weights.get();
  double* segmentSums = parts.segmentSums.get();
  // Four partial sums a segment: the bound does not depend on the order.
  for (std::ptrdiff_t g = 0; g < segments; ++g) {
    const std::ptrdiff_t start = g * kBlock;
    const std::ptrdiff_t end = std::min(start + kBlock, layout.extendedLength);
    double part[4] = {0.0, 0.0, 0.0, 0.0};
    std::ptrdiff_t t = start;
    for (; t + 4 <= end; t += 4)
      for (int l = 0; l < 4; ++l) part[l] += extended[t + l];
    for (; t < end; ++t) part[0] += extended[t];
    segmentSums[g] = (part[0] + part[1]) + (part[2] + part[3]);
  }
  for (std::ptrdiff_t g = segments; g < segmentRoom; ++g) segmentSums[g] = 0.0;
  // Output i of the block gives sample t the weight index t - i, which for
  // segment b + d spans kBlock d - (kBlock - 1) .. kBlock d + kBlock - 1.
  double* reach = parts.reach.get();
  for (std::ptrdiff_t d = 0; d <= span; ++d) {
    const std::ptrdiff_t lo = std::max<std::ptrdiff_t>(kBlock * d - (kBlock - 1), 0);
    const std::ptrdiff_t hi = std::min<std::ptrdiff_t>(kBlock * d + kBlock - 1, 2 * h);
    reach[d] = lo > hi ? 0.0 : weights[std::min(std::max(h, lo), hi)];
  }
  // bound(b) = sum over d of reach[d] * segmentSums[b + d]: the dense block
  // form computes it kBlock blocks at a time. A bound only chooses which
  // blocks to form, never what they hold, and the margin below covers any
  // rounding of it (the fused form included).
  double* bounds = parts.bounds.get();
  for (std::ptrdiff_t group = 0; group < boundGroups; ++group)
    layout.forms->dense(reach, span + 1, segmentSums + group * kBlock,
                        bounds + group * kBlock);
  const auto formedMaximum = [&](std::ptrdiff_t b, float top) {
    if (parts.formed[b] == 0) {
      formBlock(layout, b);
      parts.formed[b] = 1;
    }
    const std::ptrdiff_t i0 = b * kBlock;
    const std::ptrdiff_t end = std::min(i0 + kBlock, count_);
    for (std::ptrdiff_t i = i0; i < end; ++i)
      if (output_[i] > top) top = output_[i];
    return top;
  };
  const auto below = [](double bound, float top) {
    return bound * (1.0 + 1e-6) + 1e-37 < static_cast<double>(top);
  };
  // The block of the largest bound first; then only the blocks its largest
  // output does not rule out, in the order of their bounds.
  std::ptrdiff_t best = 0;
  for (std::ptrdiff_t b = 1; b < blocks; ++b)
    if (bounds[b] > bounds[best]) best = b;
  float top = formedMaximum(best, 0.0f);  // every output is +0 or more
  std::int32_t* order = parts.order.get();
  std::ptrdiff_t candidates = 0;
  for (std::ptrdiff_t b = 0; b < blocks; ++b)
    if (b != best && !below(bounds[b], top)) order[candidates++] = static_cast<std::int32_t>(b);
  std::sort(order, order + candidates,
            [bounds](std::int32_t x, std::int32_t y) { return bounds[x] > bounds[y]; });
  for (std::ptrdiff_t k = 0; k < candidates; ++k) {
    const std::ptrdiff_t b = order[k];
    if (below(bounds[b], top)) break;
    top = formedMaximum(b, top);
  }
  return top;
}

}  // namespace vantorel
