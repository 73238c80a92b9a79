/*
 * Draws surrogate spike trains that keep the fine pattern of a trial while losing its rhythm's
 * timing: each spike moves within its own fixed window, gaps up to the history length stay exact
 * and longer gaps stay longer than it. Preparation derives window and history from the band and
 * refuses inputs whose counting table would be too large. Each trial is then handled in two
 * passes, a forward one counting the admissible placements up to every candidate stamp and a
 * backward one drawing from those counts, so every admissible train is equally likely up to
 * rounding. The models must be prepared before trains are made, and scratch storage is reused from
 * run to run.
 */
#include "scoring/pattern_jitter.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "scoring/correlogram_scorer.h"
#include "scoring/segments.h"
#include "scoring/spike_surrogates.h"
#include "scoring/surrogate_kinds.h"

namespace vantorel {

namespace {

// The first index k in [0, n) with sums[k] > target (sums ascending and
// sums[n - 1] > 0): a stamp of positive count. When rounding leaves none
// above target, the first stamp that reaches sums[n - 1].
std::size_t firstAbove(const double* sums, std::size_t n, double target) {
  // Strictly above matters: with sums {0, 0, 0.5, 1} and target 0 the answer is index 2, past the
  // two stamps that hold no count.
  const double* k = std::upper_bound(sums, sums + n, target);
  if (k == sums + n) k = std::lower_bound(sums, sums + n, sums[n - 1]);
  return static_cast<std::size_t>(k - sums);
}

}  // namespace

// The model is cleared first, so a refused call leaves default values, not those of an earlier
// band. The window is one cycle of Fmin, rounded up, and the history at most half a cycle of Fmax.
bool patternJitterModel(int trialLength, float samplingRate, float Fmin,
                        float Fmax, PatternJitterModel& model) {
  model = PatternJitterModel();
  if (trialLength <= 0 || !isAcceptedBand(samplingRate, Fmin, Fmax))
    return false;
  const double fs = samplingRate;
  // Both below the trial length or cut to it, so they fit 64 bits.
  const double window = std::ceil(fs / static_cast<double>(Fmin));
  // At fs = 1000 and Fmax = 100 the half cycle is 5 samples, below the 10 of the 10 ms cap, so
  // history is 5.
  const double history =
      std::floor(std::min(0.010 * fs, fs / (2.0 * static_cast<double>(Fmax))));
  model.trialLength = trialLength;
  // Compared as doubles before the cast. The lower bound of 1 keeps the later divisions by window
  // defined.
  model.window = window >= trialLength ? trialLength
                                       : std::max<std::int64_t>(
                                             1, static_cast<std::int64_t>(window));
  model.history = history >= trialLength
                      ? trialLength
                      : std::max<std::int64_t>(0, static_cast<std::int64_t>(history));
  return true;
}

// Size of the largest table patternJitterTrial will need: one entry per candidate stamp per spike,
// for the largest run, since the table is refilled for each run.
std::int64_t patternJitterCounts(const TrialSet& sorted,
                                 const PatternJitterModel& model) {
  std::int64_t most = 0;
  for (int i = 0; i < sorted.count(); ++i) {
    const int count = sorted.counts()[static_cast<std::size_t>(i)];
    const int* t = sorted.stamps(i);
    for (int begin = 0; begin < count;) {
      const StampWindow trial = jitterWindow(t[begin], model.trialLength);
      const int end = runEndInWindow(t, begin, count, trial);
      // At most 2^31 spikes of at most 2^31 stamps each: within 64 bits.
      std::int64_t counts = 0;
      for (int j = begin; j < end; ++j) {
        // Windows are laid from trial.first, not centred on the spike: with first 0 and window
        // 250, a stamp at 620 may move within 500 to 749, cut at trial.last.
        const std::int64_t first =
            trial.first + (t[j] - trial.first) / model.window * model.window;
        counts += std::min(first + model.window - 1, trial.last) - first + 1;
      }
      most = std::max(most, counts);
      begin = end;
    }
  }
  return most;
}

// Requires ascending stamps. Runs are drawn independently, so no gap is kept between the last
// spike of one run and the first of the next.
void patternJitterTrial(const int* sorted, int count,
                        const PatternJitterModel& model, std::mt19937_64& rng,
                        PatternJitterScratch& scratch, int* out) {
  const std::int64_t D = model.window;
  const std::int64_t R = model.history;
  for (int begin = 0; begin < count;) {
    const StampWindow trial = jitterWindow(sorted[begin], model.trialLength);
    const int end = runEndInWindow(sorted, begin, count, trial);
    const std::size_t n = static_cast<std::size_t>(end - begin);
    const int* t = sorted + begin;
    scratch.begin.resize(n + 1);
    scratch.first.resize(n);
    scratch.begin[0] = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const std::int64_t offset = t[i] - trial.first;
      const std::int64_t first = trial.first + offset / D * D;
      const std::int64_t last = std::min(first + D - 1, trial.last);
      scratch.first[i] = first;
      // Row i of the flat table occupies [begin[i], begin[i + 1]), and its entry k stands for
      // stamp first[i] + k.
      scratch.begin[i + 1] =
          scratch.begin[i] + static_cast<std::size_t>(last - first + 1);
    }
    scratch.cumulative.resize(scratch.begin[n]);
    const auto width = [&scratch](std::size_t i) {
      return scratch.begin[i + 1] - scratch.begin[i];
    };
    // Forward: counts, then running sums in place, scaled to end at 1.
    for (std::size_t i = 0; i < n; ++i) {
      double* sums = scratch.cumulative.data() + scratch.begin[i];
      const std::size_t w = width(i);
      if (i == 0) {
        for (std::size_t k = 0; k < w; ++k) sums[k] = 1.0;
      } else {
        const double* before = scratch.cumulative.data() + scratch.begin[i - 1];
        const std::size_t wb = width(i - 1);
        const std::int64_t firstBefore = scratch.first[i - 1];
        const std::int64_t gap = static_cast<std::int64_t>(t[i]) - t[i - 1];
        for (std::size_t k = 0; k < w; ++k) {
          const std::int64_t s = scratch.first[i] + static_cast<std::int64_t>(k);
          double ways = 0.0;
          // A short gap ties this spike rigidly to the one before: with gap 3, stamp 20 is
          // reachable only from 17.
          if (gap <= R) {
            // Only s - gap, with its own count.
            const std::int64_t j = s - gap - firstBefore;
            if (j >= 0 && j < static_cast<std::int64_t>(wb)) {
              const std::size_t u = static_cast<std::size_t>(j);
              // The previous row already holds running sums, so one stamp's count is the
              // difference of two neighbours.
              ways = before[u] - (u > 0 ? before[u - 1] : 0.0);
            }
          } else {
            // Every stamp at most s - R - 1: one running sum.
            const std::int64_t j = s - R - 1 - firstBefore;
            // The index is cut to the row's end when the whole previous window lies far enough
            // back; a negative one leaves 0 ways.
            if (j >= 0)
              ways = before[std::min(static_cast<std::size_t>(j), wb - 1)];
          }
          sums[k] = ways;
        }
      }
      for (std::size_t k = 1; k < w; ++k) sums[k] += sums[k - 1];
      // The trial's own train is admissible, so the total is positive;
      // scaled, no count of a trial's stamps comes near the range of a
      // double (they stay within the number of trains of one window).
      const double total = sums[w - 1];
      for (std::size_t k = 0; k < w; ++k) sums[k] /= total;
    }
    // Backward.
    std::int64_t placed = 0;
    // Last spike first: its row counts whole trains, and each earlier row is then limited by the
    // stamp just placed after it.
    for (std::size_t r = n; r-- > 0;) {
      const double* sums = scratch.cumulative.data() + scratch.begin[r];
      if (r + 1 < n &&
          static_cast<std::int64_t>(t[r + 1]) - t[r] <= R) {
        // Spikes joined by short gaps move as one block on a single random draw.
        placed -= static_cast<std::int64_t>(t[r + 1]) - t[r];
      } else {
        std::size_t top = width(r);
        if (r + 1 < n) {
          // Stamps up to placed - R - 1; at least one holds a count.
          const std::int64_t j = placed - R - 1 - scratch.first[r];
          top = std::min(top, static_cast<std::size_t>(j) + 1);
        }
        // Each row was scaled by its own total, which cancels here because target and sums share
        // the factor.
        const double target = uniformUnit(rng) * sums[top - 1];
        placed = scratch.first[r] +
                 static_cast<std::int64_t>(firstAbove(sums, top, target));
      }
      // out must not overlap sorted, as the next step back reads the original stamp at this
      // position to form its gap.
      out[begin + static_cast<int>(r)] = static_cast<int>(placed);
    }
    begin = end;
  }
}

SurrogatePrepareError preparePatternJitter(const SurrogateSetup& setup,
                                           SurrogateModels& models) {
  if (!patternJitterModel(setup.trialLength, setup.samplingRate, setup.Fmin,
                          setup.Fmax, models.patternJitter))
    return SurrogatePrepareError::kRefused;
  // Checked before any table is allocated.
  if (patternJitterCounts(*setup.sorted, models.patternJitter) >
      kMaxPatternJitterCounts)
    return SurrogatePrepareError::kOutOfMemory;
  return SurrogatePrepareError::kNone;
}

Status makePatternJitter(const SurrogateModels& models,
                         SurrogateScratch& scratch, std::uint64_t seed,
                         std::uint64_t index, TrialSet& out) {
  const TrialSet& source = *models.setup.sorted;
  // A zero window would divide by zero in patternJitterTrial.
  if (models.patternJitter.window <= 0) return kFailure;
  return trialByTrial(
      source, seed, index, out,
      [&](const int* stamps, int count, std::mt19937_64& rng, int* target) {
        patternJitterTrial(stamps, count, models.patternJitter, rng,
                           scratch.patternJitter, target);
      });
}

}  // namespace vantorel
