/*
 * Makes surrogate spike trains by cutting each trial into groups of close stamps and putting the
 * groups and the gaps between them back in random order. prepareGroupShuffle must come first: it
 * derives from the sorted trials the gap that separates groups. makeGroupShuffle then applies that
 * model trial by trial, with random numbers drawn from the generator it is handed. Both steps cut
 * trials into the same jitter windows, and stamps must be in ascending order.
 */
#include "scoring/group_shuffle.h"

#include <algorithm>
#include <new>

#include "scoring/correlogram_scorer.h"
#include "scoring/segments.h"
#include "scoring/spike_surrogates.h"
#include "scoring/surrogate_kinds.h"

namespace vantorel {

// groupGap is the smaller of one period of Fmax and half the mean interval. At 1000 Hz with Fmax =
// 50 Hz and a mean interval of 30 samples, that is min(20, 15) = 15.
bool groupShuffleModel(const TrialSet& sorted, int trialLength,
                       float samplingRate, float Fmin, float Fmax,
                       GroupShuffleModel& model) {
  model = GroupShuffleModel();
  if (trialLength <= 0 || !isAcceptedBand(samplingRate, Fmin, Fmax))
    return false;
  // The mean interval: summed in 64 bits (each below 2^32, fewer than 2^31
  // per trial), divided in double.
  double total = 0.0;
  std::int64_t intervals = 0;
  for (int i = 0; i < sorted.count(); ++i) {
    const int n = sorted.counts()[static_cast<std::size_t>(i)];
    const int* stamps = sorted.stamps(i);
    for (int begin = 0; begin < n;) {
      const int end =
          runEndInWindow(stamps, begin, n, jitterWindow(stamps[begin], trialLength));
      // Intervals in a run add up to last minus first, so stamps 10, 14, 30 give 20 over 2
      // intervals. The step from one run to the next is not counted, as the shuffle never moves
      // it.
      if (end - begin > 1) {
        total += static_cast<double>(static_cast<std::int64_t>(stamps[end - 1]) -
                                     stamps[begin]);
        intervals += end - begin - 1;
      }
      begin = end;
    }
  }
  model.trialLength = trialLength;
  // With no run of two stamps there is no mean to divide; groupGap keeps its default and the model
  // is still accepted.
  if (intervals > 0)
    model.groupGap = std::min(static_cast<double>(samplingRate) /
                                  static_cast<double>(Fmax),
                              0.5 * (total / static_cast<double>(intervals)));
  return true;
}

// Keeps the first and last stamp of each run, the order within groups and the set of intervals.
// out needs room for count stamps and must not overlap sorted, which is still read after earlier
// slots are written.
void groupShuffleTrial(const int* sorted, int count,
                       const GroupShuffleModel& model, std::mt19937_64& rng,
                       GroupShuffleScratch& scratch, int* out) {
  for (int begin = 0; begin < count;) {
    const StampWindow window = jitterWindow(sorted[begin], model.trialLength);
    const int end = runEndInWindow(sorted, begin, count, window);
    scratch.groupStart.clear();
    scratch.gaps.clear();
    for (int i = begin; i < end; ++i) {
      const std::int64_t interval =
          i == begin ? 0 : static_cast<std::int64_t>(sorted[i]) - sorted[i - 1];
      // With groupGap 15, the run 10, 12, 40, 43, 80 splits into {10, 12}, {40, 43}, {80} with
      // gaps 28 and 37: always one gap fewer than groups.
      if (i == begin || static_cast<double>(interval) >= model.groupGap) {
        if (i > begin) scratch.gaps.push_back(interval);
        scratch.groupStart.push_back(static_cast<std::size_t>(i));
      }
    }
    const std::size_t groups = scratch.groupStart.size();
    // An end mark, so that the last group also finds its end at groupStart[g + 1].
    scratch.groupStart.push_back(static_cast<std::size_t>(end));
    scratch.order.resize(groups);
    for (std::size_t g = 0; g < groups; ++g) scratch.order[g] = g;
    // Both shuffles draw from one generator, so swapping them would change the result for a given
    // seed.
    fisherYatesShuffle(scratch.order.data(), groups, rng);
    fisherYatesShuffle(scratch.gaps.data(), scratch.gaps.size(), rng);
    // Every stamp lies between the run's first and last, as the groups'
    // extents and the gaps sum to the run's span.
    std::int64_t at = sorted[begin];
    int written = begin;
    for (std::size_t k = 0; k < groups; ++k) {
      const std::size_t g = scratch.order[k];
      const std::size_t first = scratch.groupStart[g];
      const std::size_t last = scratch.groupStart[g + 1];
      for (std::size_t i = first; i < last; ++i)
        out[written++] = static_cast<int>(at + (static_cast<std::int64_t>(sorted[i]) -
                                                sorted[first]));
      // In the example, order {80}, {10, 12}, {40, 43} with gaps 37, 28 gives 10, 47, 49, 77, 80.
      // The last group has no gap after it.
      at += static_cast<std::int64_t>(sorted[last - 1]) - sorted[first];
      if (k + 1 < groups) at += scratch.gaps[k];
    }
    begin = end;
  }
}

SurrogatePrepareError prepareGroupShuffle(const SurrogateSetup& setup,
                                          SurrogateModels& models) {
  if (!groupShuffleModel(*setup.sorted, setup.trialLength, setup.samplingRate,
                         setup.Fmin, setup.Fmax, models.groupShuffle))
    return SurrogatePrepareError::kRefused;
  return SurrogatePrepareError::kNone;
}

// Reads models.setup.sorted, which prepareGroupShuffle does not set, so it must already point to a
// live trial set. The scratch is overwritten, so concurrent calls each need their own.
Status makeGroupShuffle(const SurrogateModels& models,
                        SurrogateScratch& scratch, std::uint64_t seed,
                        std::uint64_t index, TrialSet& out) {
  const TrialSet& source = *models.setup.sorted;
  // A trial length that is not positive means no model was accepted.
  if (models.groupShuffle.trialLength <= 0) return kFailure;
  return trialByTrial(
      source, seed, index, out,
      [&](const int* stamps, int count, std::mt19937_64& rng, int* target) {
        groupShuffleTrial(stamps, count, models.groupShuffle, rng,
                          scratch.groupShuffle, target);
      });
}

}  // namespace vantorel
