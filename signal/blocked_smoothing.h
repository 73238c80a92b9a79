// The blocked forms of the fast smoothing paths: the signal laid out once
// as its mirrored extension (and, where it is mostly zeros, the positions
// of its nonzero samples), then each block of kBlock outputs formed by the
// sparse or the dense kernel, whichever costs less there. Shared by the
// smoothing's own files; not for other callers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

#include "signal/common.h"
#include "signal/gaussian_kernel.h"
#include "signal/smoothing_kernels.h"

namespace vantorel {
namespace smoothing {

template <class T>
std::unique_ptr<T[]> allocateArray(std::ptrdiff_t count) {
  return std::unique_ptr<T[]>(new (std::nothrow)
                                  T[static_cast<std::size_t>(count)]);
}

// Whether the blocked forms apply: a real kernel (H = 0 is one multiply an
// output) of finite weights (a weight is +inf only for a sigma so small that
// H = 0, but it is cheap to make sure), and an extension of sensible size.
bool kernelSuitsBlockedForms(const GaussianKernel& kernel);
bool blockedSizeApplies(const GaussianKernel& kernel, std::ptrdiff_t count);

// Storage of the blocked forms for one kernel: its weights widened to double
// and reversed for the sparse form, and the extended signal and the nonzero
// positions, kept at the largest size asked for.
struct BlockedStorage {
  std::unique_ptr<double[]> weights;
  std::unique_ptr<double[]> reversed;
  std::unique_ptr<double[]> extended;
  std::ptrdiff_t extendedCapacity = 0;
  std::unique_ptr<std::uint32_t[]> positions;
  std::ptrdiff_t positionsCapacity = 0;
};

// Sizes `array` to hold at least `count` elements, keeping a larger one.
template <class T>
bool ensureCapacity(std::unique_ptr<T[]>& array, std::ptrdiff_t& capacity,
                    std::ptrdiff_t count) {
  if (array && capacity >= count) return true;
  array.reset();
  capacity = 0;
  array = allocateArray<T>(count);
  if (!array) return false;
  capacity = count;
  return true;
}

// The kernel's weights in double, plain and reversed with kBlock - 1 zeros on
// each side, so lane l of the block at i0 reads w[t - i0 - l] (zero outside
// the kernel) at reversed[offset - t + l], offset = 2H + kBlock - 1 + i0.
bool buildBlockedWeights(const GaussianKernel& kernel, BlockedStorage& storage);

// A signal laid out for the blocked forms: its mirrored extension and, when
// the sparse form applies, the positions of its nonzero samples. Blocks of
// kBlock outputs are then formed one at a time, in any order.
struct BlockedLayout {
  const float* input = nullptr;
  float* output = nullptr;
  std::ptrdiff_t count = 0;
  std::ptrdiff_t h = 0;
  std::ptrdiff_t taps = 0;
  std::ptrdiff_t blocks = 0;
  std::ptrdiff_t extendedLength = 0;
  std::ptrdiff_t nonzero = 0;
  bool sparse = false;
  bool finite = false;
  bool nonNegative = false;
  const BlockForms* forms = nullptr;
  BlockedStorage* storage = nullptr;
};

// Lays out `input` in the storage, the weights already there, for a caller
// that expects to form about `blocksToForm` of its blocks (all of them, or
// the few a partial smoothing reads): the nonzero samples are listed only
// when the sparse form's saving over that many blocks repays the listing.
// Returns -1, writing nothing, when its working storage cannot be obtained.
Status layOutBlocked(const float* input, float* output, std::ptrdiff_t count,
                     const GaussianKernel& kernel, const BlockForms& forms,
                     std::ptrdiff_t blocksToForm, BlockedStorage& storage,
                     BlockedLayout& layout);

// Writes the outputs of block b.
void formBlock(const BlockedLayout& layout, std::ptrdiff_t b);

}  // namespace smoothing
}  // namespace vantorel
