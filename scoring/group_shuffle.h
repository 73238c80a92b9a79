// Group shuffle, a surrogate kind (a row of kSurrogateKinds).
//
// In each trial the spikes fall into groups: a spike whose interval to the
// one before is shorter than the group gap g joins that spike's group. What
// it keeps: every group whole (its spikes' intervals, in order), the
// multiset of the intervals between groups, the trial's first and last
// spike and its count. What it breaks: the order of the groups and of the
// intervals between them, both shuffled. The null hypothesis: "the train
// is a renewal process of groups: the groups and the intervals between them
// are exchangeable", which holds exactly for a renewal neuron, bursts
// included, so a renewal neuron's regularity (its interval distribution
// alone) is kept and never read as a rhythm.
//
// g = min(fs / Fmax, m / 2) samples, m the unit's mean interval between
// successive spikes of one trial over all trials: from the unit's own
// intervals, so the short intervals of bursts (well below the mean) join
// a group while a regular or Poisson train stays mostly in single spikes,
// and never as long as the band's shortest period, so no cycle of the band
// is kept whole inside a group.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include "scoring/surrogate_setup.h"
#include "scoring/trial_set.h"
#include "signal/common.h"

namespace vantorel {

struct GroupShuffleModel {
  int trialLength = 0;
  double groupGap = 0.0;  // g, in samples; 0 before prepare or with no interval
};

struct GroupShuffleScratch {
  std::vector<std::size_t> groupStart;  // index of each group's first spike
  std::vector<std::int64_t> gaps;
  std::vector<std::size_t> order;
};

// g (above) for the band and `sorted` (each trial in time order), or false
// for a band or rate the estimator refuses, or trialLength <= 0.
bool groupShuffleModel(const TrialSet& sorted, int trialLength,
                       float samplingRate, float Fmin, float Fmax,
                       GroupShuffleModel& model);

// One trial's group shuffle of `sorted` (count stamps in time order) into
// out (room for count stamps, not overlapping), in time order, each run of
// stamps in one trial window (jitterWindow) on its own: the groups' order
// by a Fisher-Yates shuffle, then the gaps' order by another, then the
// groups laid out from the run's first stamp, each group followed by the
// next gap. May throw std::bad_alloc.
void groupShuffleTrial(const int* sorted, int count,
                       const GroupShuffleModel& model, std::mt19937_64& rng,
                       GroupShuffleScratch& scratch, int* out);

// The kinds table's operations of group shuffle.
SurrogatePrepareError prepareGroupShuffle(const SurrogateSetup& setup,
                                          SurrogateModels& models);
Status makeGroupShuffle(const SurrogateModels& models,
                        SurrogateScratch& scratch, std::uint64_t seed,
                        std::uint64_t index, TrialSet& out);

}  // namespace vantorel
