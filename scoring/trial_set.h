// The trials of one neuron, owned, in the two-array form the estimator
// takes.
#pragma once

#include <cstddef>
#include <vector>

#include "scoring/spike_train.h"
#include "signal/common.h"

namespace vantorel {

// Trial i holds count(i) time stamps in sampling units at stamps(i); all
// trials share one block of storage. trains() and counts() are the two
// parallel arrays of count() entries that OscillationScoreEstimator::compute
// takes: a trial without spikes has a null pointer and count 0. The
// pointers stay valid until the set is laid out again, appended to,
// cleared or destroyed.
//
// Building: layOut (then fill stamps(i)) when the counts are known up
// front, or append one trial at a time. Both throw std::bad_alloc when
// storage cannot be obtained; the set is then empty.
class TrialSet {
 public:
  TrialSet() = default;
  TrialSet(TrialSet&&) = default;
  TrialSet& operator=(TrialSet&&) = default;
  // No implicit copies: a trial set can hold a whole recording.
  TrialSet(const TrialSet&) = delete;
  TrialSet& operator=(const TrialSet&) = delete;

  int count() const { return static_cast<int>(counts_.size()); }
  const int* const* trains() const { return pointers_.data(); }
  const int* counts() const { return counts_.data(); }
  SpikeTrain train(int i) const {
    return SpikeTrain{pointers_[static_cast<std::size_t>(i)],
                      counts_[static_cast<std::size_t>(i)]};
  }
  int* stamps(int i) { return stamps_.data() + starts_[static_cast<std::size_t>(i)]; }
  const int* stamps(int i) const {
    return stamps_.data() + starts_[static_cast<std::size_t>(i)];
  }
  // All time stamps, trial after trial.
  std::size_t spikeTotal() const { return stamps_.size(); }
  const int* allStamps() const { return stamps_.data(); }
  int* allStamps() { return stamps_.data(); }

  // Replaces the set with trialCount trials of spikeCounts[i] >= 0 stamps,
  // all 0, for the caller to fill. A negative count is taken as 0.
  void layOut(const int* spikeCounts, int trialCount);
  // The same layout as `other`; a set already laid out so keeps its storage
  // and its stamps.
  void layOutLike(const TrialSet& other);
  // Adds one trial holding a copy of stamps[0 .. n), n >= 0.
  void append(const int* stamps, int n);
  void append(const std::vector<int>& stamps) {
    append(stamps.data(), static_cast<int>(stamps.size()));
  }
  // Sorts each trial by time.
  void sortEachTrial();
  // Releases everything.
  void clear();

 private:
  void refreshPointers();

  std::vector<int> stamps_;
  std::vector<std::size_t> starts_;  // count() + 1 entries once laid out
  std::vector<const int*> pointers_;
  std::vector<int> counts_;
};

// Whether trains and counts hold trialCount (>= 0) trials the estimator can
// read: both arrays present when there are trials, no negative count, and a
// train for every positive count. Callers that need a trial check for it.
bool isTrialList(const int* const* trains, const int* counts, int trialCount);

// Why copySortedTrials did not copy.
enum class TrialCopyError {
  kNone = 0,
  // trialCount < 0, an array null while trialCount > 0, a negative count,
  // or a null train with a positive count.
  kInvalidTrials,
  kOutOfMemory,
};

// Copies trialCount trials (trains[i] with counts[i] stamps) into `out` and
// sorts each trial by time. Returns kNone, or the reason with `out` emptied.
// A trial with count 0 may have any pointer. Never throws.
TrialCopyError copySortedTrials(const int* const* trains, const int* counts,
                                int trialCount, TrialSet& out);

}  // namespace vantorel
