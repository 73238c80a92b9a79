// What every surrogate kind shares: the kinds' names as values, what a
// kind's maker is prepared with, and why preparing can fail. Each kind's
// file declares its prepare and make on these; the kinds table
// (surrogate_kinds.h) gathers them.
#pragma once

#include "scoring/trial_set.h"

namespace vantorel {

enum class SurrogateKind {
  // Within each trial: keep the first spike and permute the inter-spike
  // intervals (so the last spike, the count and the interval multiset stay).
  kIsiShuffle,
  // Move each spike by a uniform integer offset in [-J, +J] samples,
  // reflected into the spike's window (see jitterWindow), then sort.
  kJitter,
  // Rescaled burst jitter: runs of spikes closer than 1 / Fmax move as one
  // group, each group by a uniform offset of up to 1 / (2 Fmin) s in time
  // rescaled by the trials' common rate profile, with no interval made
  // shorter than the neuron's shortest (see BurstJitterModel). Keeps each
  // trial's count, bursts, the dead time and the trial-locked rate; breaks
  // rhythms of the band. Its window comes from the band: it takes no J.
  kBurstJitter,
  // Pattern jitter: every spike redrawn within its window of 1 / Fmin, the
  // intervals up to a few ms kept, uniformly (see pattern_jitter.h).
  kPatternJitter,
  // Groups of short intervals kept whole, the groups and the intervals
  // between them shuffled (see group_shuffle.h).
  kGroupShuffle,
};

// What a maker is prepared with, once per test: the neuron's trials, each
// sorted by time (borrowed until the test ends), their length, the rate and
// band they are scored at, and J for a kind that takes one.
struct SurrogateSetup {
  const TrialSet* sorted = nullptr;
  int trialLength = 0;
  float samplingRate = 0.0f;
  float Fmin = 0.0f;
  float Fmax = 0.0f;
  int jitter = 0;
};

// Why a maker could not be prepared.
enum class SurrogatePrepareError {
  kNone = 0,
  // The trials are longer than the kind's maxTrialLength.
  kTrialTooLong,
  kOutOfMemory,
  // A setup the estimator refuses too (a band, a rate, a trial length): the
  // observed score was formed with it, so only a caller that skipped that
  // step gets here.
  kRefused,
};

// What a kind's prepare forms once per test, read only by every worker
// (SurrogateModels), and what its make grows and keeps from one surrogate
// to the next within one worker (SurrogateScratch); both in
// surrogate_kinds.h, one member per kind that needs one.
struct SurrogateModels;
struct SurrogateScratch;

}  // namespace vantorel
