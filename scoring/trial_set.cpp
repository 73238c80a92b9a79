/*
 * Keeps a neuron's trials as one block of stamps, with counts, start offsets and pointers that are
 * derived from them. The block is sized at once by layOut or grown trial by trial by append, and
 * whichever step moves it must rebuild the pointers, which are what a reader of the trials gets. A
 * failed allocation empties the set before the exception leaves. copySortedTrials runs the whole
 * path of check, layout, copy and sort, and turns that exception into an error code.
 */
#include "scoring/trial_set.h"

#include <algorithm>
#include <new>
#include <stdexcept>

namespace vantorel {

// Derives each pointer from its offset, since a stored pointer dies once the block moves. Counts
// 0, 3, 2 give null, data + 0 and data + 3.
void TrialSet::refreshPointers() {
  const std::size_t trials = counts_.size();
  pointers_.resize(trials);
  for (std::size_t i = 0; i < trials; ++i)
    pointers_[i] = counts_[i] == 0 ? nullptr : stamps_.data() + starts_[i];
}

void TrialSet::layOut(const int* spikeCounts, int trialCount) {
  clear();
  if (trialCount <= 0) return;
  try {
    const std::size_t trials = static_cast<std::size_t>(trialCount);
    counts_.resize(trials);
    starts_.resize(trials + 1);
    std::size_t total = 0;
    for (std::size_t i = 0; i < trials; ++i) {
      counts_[i] = spikeCounts[i] > 0 ? spikeCounts[i] : 0;
      starts_[i] = total;
      total += static_cast<std::size_t>(counts_[i]);
    }
    // The closing offset is the total: counts 3, 0, 2 give starts 0, 3, 3, 5.
    starts_[trials] = total;
    stamps_.assign(total, 0);
    refreshPointers();
  } catch (...) {  // bad_alloc, or length_error beyond any vector's reach
    clear();
    throw std::bad_alloc();
  }
}

void TrialSet::layOutLike(const TrialSet& other) {
  // A set made again and again in the same layout (one surrogate after
  // another) keeps its storage.
  if (counts_ == other.counts_ && starts_ == other.starts_) return;
  layOut(other.counts(), other.count());
}

void TrialSet::append(const int* stamps, int n) {
  if (n < 0) n = 0;
  try {
    // A cleared set has no offsets; the leading 0 keeps starts_ one longer than counts_, on which
    // the size() - 2 index below relies.
    if (starts_.empty()) starts_.push_back(0);
    const int* before = stamps_.data();
    stamps_.insert(stamps_.end(), stamps, stamps + n);
    starts_.push_back(stamps_.size());
    counts_.push_back(n);
    // When the insertion moved the block, all earlier pointers dangle and are rebuilt; otherwise
    // only the new trial's pointer is missing.
    if (stamps_.data() != before) {
      refreshPointers();
    } else {
      pointers_.push_back(n == 0 ? nullptr
                                 : stamps_.data() + starts_[starts_.size() - 2]);
    }
  } catch (...) {
    // A throw between the pushes would leave the arrays with different lengths, so nothing of the
    // set is kept.
    clear();
    throw std::bad_alloc();
  }
}

void TrialSet::sortEachTrial() {
  for (std::size_t i = 0; i < counts_.size(); ++i) {
    int* begin = stamps_.data() + starts_[i];
    int* end = begin + counts_[i];
    // Recordings mostly come sorted: skip the sort then.
    if (!std::is_sorted(begin, end)) std::sort(begin, end);
  }
}

void TrialSet::clear() {
  // Swapping with a temporary gives the storage back, whereas vector::clear() would keep the
  // capacity.
  std::vector<int>().swap(stamps_);
  std::vector<std::size_t>().swap(starts_);
  std::vector<const int*>().swap(pointers_);
  std::vector<int>().swap(counts_);
}

bool isTrialList(const int* const* trains, const int* counts, int trialCount) {
  if (trialCount < 0) return false;
  if (trialCount > 0 && (trains == nullptr || counts == nullptr)) return false;
  for (int i = 0; i < trialCount; ++i)
    if (counts[i] < 0 || (counts[i] > 0 && trains[i] == nullptr)) return false;
  return true;
}

TrialCopyError copySortedTrials(const int* const* trains, const int* counts,
                                int trialCount, TrialSet& out) {
  // Emptied before the check, so that a refused list does not leave earlier trials in the set.
  out.clear();
  if (!isTrialList(trains, counts, trialCount))
    return TrialCopyError::kInvalidTrials;
  try {
    out.layOut(counts, trialCount);
  } catch (const std::bad_alloc&) {
    return TrialCopyError::kOutOfMemory;
  }
  for (int i = 0; i < trialCount; ++i)
    if (counts[i] > 0) std::copy(trains[i], trains[i] + counts[i], out.stamps(i));
  out.sortEachTrial();
  return TrialCopyError::kNone;
}

}  // namespace vantorel
