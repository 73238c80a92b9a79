/*
 * Builds surrogate spike trains in which whole bursts move while the spacing inside them stays.
 * prepareBurstJitter runs once over all trials and turns their smoothed spike rate into a rising
 * table, warp, plus a grouping gap, a jitter range and a shortest interval. burstJitterTrial reads
 * that model for each trial, moves the groups along the warped axis and maps them back to sample
 * offsets. makeSurrogate applies it trial by trial, and the last two functions adapt both stages
 * to the shared setup and model types. The model must be prepared before a surrogate is made; the
 * scratch is overwritten by each call.
 */
#include "scoring/burst_jitter.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <utility>

#include "scoring/correlogram_scorer.h"
#include "scoring/spike_surrogates.h"
#include "scoring/surrogate_kinds.h"

namespace vantorel {

namespace {

// Index into [0, n) of i by reflection about the first and last element
// (-1 -> 1, n -> n - 2), repeated as needed; 0 for n = 1.
std::int64_t reflectIndex(std::int64_t i, std::int64_t n) {
  // Without this, n = 1 would give a period of 0 and a modulo by zero. For n = 4 the period is 6:
  // i = -1 leaves remainder -1, becomes 5, and folds to 6 - 5 = 1.
  if (n <= 1) return 0;
  const std::int64_t period = 2 * (n - 1);
  std::int64_t r = i % period;
  if (r < 0) r += period;
  return r < n ? r : period - r;
}

}  // namespace

BurstJitterError prepareBurstJitter(const TrialSet& sorted, int trialLength,
                                    float samplingRate, float Fmin, float Fmax,
                                    BurstJitterModel& model) {
  // Emptied before the first test, so every refusal below leaves an empty model; the result is
  // built in `formed` and moved over only once complete.
  model = BurstJitterModel();
  if (trialLength <= 0) return BurstJitterError::kTrialLength;
  const double fs = samplingRate;
  const double sigma = 0.010 * fs;
  // The rate's kernel reaches +-trunc(4 sigma); one wider than any trial
  // taken (fs above 8e8 Hz) is refused with the band.
  if (!std::isfinite(fs) || !isAcceptedBand(samplingRate, Fmin, Fmax) ||
      !(4.0 * sigma < static_cast<double>(kMaxBurstJitterTrialLength)))
    return BurstJitterError::kBand;
  if (trialLength > kMaxBurstJitterTrialLength)
    return BurstJitterError::kTrialTooLong;
  const std::int64_t length = trialLength;
  // At fs = 1000, sigma is 10 and pad 40, a kernel of 81 weights. Below 25 Hz pad is 0 and the
  // kernel is the single weight 1, so the counts stay unsmoothed.
  const std::int64_t pad = static_cast<std::int64_t>(4.0 * sigma);
  BurstJitterModel formed;
  formed.trialLength = trialLength;
  // With fs = 1000, Fmin = 20 and Fmax = 100 the gap is 10 samples and the jitter 25.
  formed.groupGap = fs / static_cast<double>(Fmax);
  formed.jitter = fs / (2.0 * static_cast<double>(Fmin));
  try {
    std::vector<double> kernel(static_cast<std::size_t>(2 * pad + 1));
    double kernelSum = 0.0;
    for (std::int64_t j = -pad; j <= pad; ++j) {
      const double x = static_cast<double>(j);
      kernel[static_cast<std::size_t>(j + pad)] =
          std::exp(-x * x / (2.0 * sigma * sigma));
    }
    for (double w : kernel) kernelSum += w;
    for (double& w : kernel) w /= kernelSum;

    // Spikes per offset over all trials, and the shortest interval.
    std::vector<double> counts(static_cast<std::size_t>(length), 0.0);
    // Tells "no interval yet" from a true interval of 0 between equal stamps; testing shortest ==
    // 0 instead would let a longer interval replace that 0.
    bool anyInterval = false;
    std::int64_t shortest = 0;
    for (int t = 0; t < sorted.count(); ++t) {
      const int n = sorted.counts()[t];
      const int* stamps = sorted.stamps(t);
      for (int begin = 0; begin < n;) {
        const StampWindow window = jitterWindow(stamps[begin], trialLength);
        const int end = runEndInWindow(stamps, begin, n, window);
        for (int i = begin; i < end; ++i) {
          counts[static_cast<std::size_t>(stamps[i] - window.first)] += 1.0;
          // The first spike of a window has no interval here, so gaps across a window edge do not
          // count.
          if (i > begin) {
            const std::int64_t d =
                static_cast<std::int64_t>(stamps[i]) - stamps[i - 1];
            if (!anyInterval || d < shortest) shortest = d;
            anyInterval = true;
          }
        }
        begin = end;
      }
    }
    formed.shortestInterval = shortest;

    // The smoothed rate in warp[1 .. L]: for each offset b, the kernel's
    // terms in ascending order over the reflected counts, counts of 0
    // (which add nothing) left out.
    formed.warp.assign(static_cast<std::size_t>(length + 1), 0.0);
    // The rate is written one place to the right, so warp[0] stays 0 and the running sum below can
    // be formed in place.
    double* rate = formed.warp.data() + 1;
    // e walks the counts extended by pad on both sides, e - pad being the offset. A count reaches
    // the offsets b with 0 <= e - b <= 2 pad, which keeps the kernel index in range; with pad = 2,
    // e = 0 stands for offset -2 and reaches only b = 0.
    for (std::int64_t e = 0; e < length + 2 * pad; ++e) {
      const double c = counts[static_cast<std::size_t>(reflectIndex(e - pad, length))];
      if (c == 0.0) continue;
      const std::int64_t lowest = std::max<std::int64_t>(0, e - 2 * pad);
      const std::int64_t highest = std::min<std::int64_t>(length - 1, e);
      for (std::int64_t b = lowest; b <= highest; ++b)
        rate[b] += kernel[static_cast<std::size_t>(e - b)] * c;
    }
    double sum = 0.0;
    for (std::int64_t b = 0; b < length; ++b) sum += rate[b];
    // Rates 1, 1, 0, 2 have mean 1 and become about 1.01, 1.01, 0.01, 2.01, giving warp 0, 1, 2,
    // 2.01, 4. The 1e-12 matters when there are no spikes: the total stays positive and warp is
    // close to warp[k] = k.
    const double floor = 0.01 * (sum / static_cast<double>(length));
    for (std::int64_t b = 0; b < length; ++b) rate[b] = rate[b] + floor + 1e-12;
    for (std::int64_t k = 1; k <= length; ++k)
      formed.warp[static_cast<std::size_t>(k)] += formed.warp[static_cast<std::size_t>(k - 1)];
    // Copied before the loop below overwrites the last entry. Dividing first makes that entry
    // exactly the trial length.
    const double total = formed.warp[static_cast<std::size_t>(length)];
    const double scale = static_cast<double>(length);
    for (double& u : formed.warp) u = u / total * scale;
  } catch (const std::bad_alloc&) {
    return BurstJitterError::kOutOfMemory;
  }
  model = std::move(formed);
  return BurstJitterError::kNone;
}

// Works window by window: split the spikes into groups, draw a new start for each, redraw clashes,
// push apart what remains, then write the stamps. The number and order of draws depend on the
// clashes, so reordering calls of `place` changes the surrogate a seed gives.
void burstJitterTrial(const int* sorted, int count,
                      const BurstJitterModel& model, std::mt19937_64& rng,
                      BurstJitterScratch& scratch, int* out) {
  if (count <= 0) return;
  const double* warp = model.warp.data();
  const std::size_t warpSize = model.warp.size();
  const double jitter = model.jitter;
  const std::int64_t least = model.shortestInterval;
  for (int begin = 0; begin < count;) {
    const StampWindow window = jitterWindow(sorted[begin], model.trialLength);
    const int end = runEndInWindow(sorted, begin, count, window);
    const std::int64_t width = window.last - window.first + 1;
    // Groups of this window.
    scratch.first.clear();
    scratch.extent.clear();
    scratch.group.resize(static_cast<std::size_t>(end - begin));
    for (int i = begin; i < end; ++i) {
      const std::int64_t offset = sorted[i] - window.first;
      // The interval is taken to the previous spike, not to the group's first, so a group may last
      // longer than groupGap. With a gap of 10, stamps 100, 104, 109, 125 form a group of extent 9
      // and a lone spike.
      const bool starts =
          i == begin ||
          static_cast<double>(static_cast<std::int64_t>(sorted[i]) - sorted[i - 1]) >=
              model.groupGap;
      if (starts) {
        scratch.first.push_back(offset);
        scratch.extent.push_back(0);
      }
      const std::size_t g = scratch.first.size() - 1;
      scratch.extent[g] = offset - scratch.first[g];
      scratch.group[static_cast<std::size_t>(i - begin)] =
          static_cast<std::int64_t>(g);
    }
    const std::size_t groups = scratch.first.size();
    scratch.highest.resize(groups);
    scratch.warped.resize(groups);
    scratch.placed.resize(groups);
    for (std::size_t g = 0; g < groups; ++g) {
      const std::size_t o = static_cast<std::size_t>(scratch.first[g]);
      // The last start that keeps the whole group inside the window: width 1000 and extent 9 give
      // 990. It is never negative, as the extent is at most width - 1.
      scratch.highest[g] = width - 1 - scratch.extent[g];
      scratch.warped[g] = warp[o] + 0.5 * (warp[o + 1] - warp[o]);
    }
    const auto place = [&](std::size_t g) {
      const double cap = warp[static_cast<std::size_t>(scratch.highest[g])];
      double v = scratch.warped[g] + (-jitter + (jitter + jitter) * uniformUnit(rng));
      // With cap = 990, v = 1000 reflects to 980. A jitter that is large against the cap can
      // overshoot again: cap = 10 and v = 25 give -5, which the last test holds at 0.
      if (v < 0.0) v = -v;
      if (v > cap) v = 2.0 * cap - v;
      if (v < 0.0) v = 0.0;
      // upper_bound finds the first entry above v, so one less is the last at or below it. In the
      // warp 0, 1, 2, 2.01, 4, v = 3 gives offset 3, while offset 2, with its low rate, owns only
      // a sliver of the axis and is rarely hit.
      const std::int64_t k =
          static_cast<std::int64_t>(std::upper_bound(warp, warp + warpSize, v) - warp) - 1;
      scratch.placed[g] = std::min(std::max<std::int64_t>(k, 0), scratch.highest[g]);
    };
    for (std::size_t g = 0; g < groups; ++g) place(g);
    const auto sortOrder = [&scratch, groups] {
      scratch.order.resize(groups);
      for (std::size_t g = 0; g < groups; ++g) scratch.order[g] = g;
      // By place, ties in group order: the order a stable sort of the
      // groups by place gives, without the buffer it would allocate.
      std::sort(scratch.order.begin(), scratch.order.end(),
                [&scratch](std::size_t a, std::size_t b) {
                  return scratch.placed[a] < scratch.placed[b] ||
                         (scratch.placed[a] == scratch.placed[b] && a < b);
                });
    };
    for (int round = 0; round < 8; ++round) {
      sortOrder();
      // Clashes are collected before anything is redrawn, so one round judges all pairs on the
      // same placement.
      scratch.again.clear();
      for (std::size_t i = 1; i < groups; ++i) {
        const std::size_t before = scratch.order[i - 1];
        // Only the later group of a clashing pair is redrawn. After a group at 200 with extent 9
        // and a least interval of 3, a start of 210 clashes and 212 does not.
        if (scratch.placed[scratch.order[i]] <
            scratch.placed[before] + scratch.extent[before] + least)
          scratch.again.push_back(scratch.order[i]);
      }
      if (scratch.again.empty()) break;
      for (std::size_t g : scratch.again) place(g);
    }
    // What still clashes starts `least` after the end of the group before.
    sortOrder();
    std::int64_t start = 0;
    for (std::size_t i = 0; i < groups; ++i) {
      const std::size_t g = scratch.order[i];
      if (i == 0) {
        start = scratch.placed[g];
      } else {
        const std::size_t before = scratch.order[i - 1];
        // `start` carries the pushed position forward before it is held at the group's limit.
        // Starts 200 (extent 9), 205 and 208 (extent 0) with a least interval of 3 become 200, 212
        // and 215. Near the window's end the hold wins, so groups there may still touch or
        // overlap.
        start = std::max(scratch.placed[g], start + scratch.extent[before] + least);
      }
      scratch.placed[g] = std::min(start, scratch.highest[g]);
    }
    for (int i = begin; i < end; ++i) {
      const std::size_t g =
          static_cast<std::size_t>(scratch.group[static_cast<std::size_t>(i - begin)]);
      const std::int64_t offset = sorted[i] - window.first;
      // Adding the spike's distance from its group's first spike keeps the intervals within the
      // group unchanged.
      out[i] = static_cast<int>(window.first + scratch.placed[g] +
                                (offset - scratch.first[g]));
    }
    begin = end;
  }
  // Stamps were written at their source spikes' positions, and groups may have changed places, so
  // time order has to be restored.
  std::sort(out, out + count);
}

Status makeSurrogate(const TrialSet& source, const BurstJitterModel& model,
                     std::uint64_t seed, std::uint64_t index, TrialSet& out,
                     BurstJitterScratch& scratch) {
  // burstJitterTrial indexes warp up to the trial length without a check, so an empty or
  // mismatched model is turned away here.
  if (model.trialLength <= 0 ||
      model.warp.size() != static_cast<std::size_t>(model.trialLength) + 1)
    return kFailure;
  return trialByTrial(
      source, seed, index, out,
      [&](const int* stamps, int count, std::mt19937_64& rng, int* target) {
        burstJitterTrial(stamps, count, model, rng, scratch, target);
      });
}

SurrogatePrepareError prepareBurstJitterModel(const SurrogateSetup& setup,
                                              SurrogateModels& models) {
  // A new BurstJitterError value falls into the default and is reported as kRefused unless it gets
  // its own case.
  switch (prepareBurstJitter(*setup.sorted, setup.trialLength,
                             setup.samplingRate, setup.Fmin, setup.Fmax,
                             models.burstJitter)) {
    case BurstJitterError::kNone:
      return SurrogatePrepareError::kNone;
    case BurstJitterError::kTrialTooLong:
      return SurrogatePrepareError::kTrialTooLong;
    case BurstJitterError::kOutOfMemory:
      return SurrogatePrepareError::kOutOfMemory;
    default:  // a band or rate the estimator would refuse too
      return SurrogatePrepareError::kRefused;
  }
}

// A spike with more than one stamp in its window can move (a group as wide
// as its window stays; the surrogates then score alike): someSpikeCanMove.
Status makeBurstJitter(const SurrogateModels& models,
                       SurrogateScratch& scratch, std::uint64_t seed,
                       std::uint64_t index, TrialSet& out) {
  // The source must be the same sorted trials the model was formed from, since shortestInterval
  // and warp describe them.
  return makeSurrogate(*models.setup.sorted, models.burstJitter, seed, index,
                       out, scratch.burstJitter);
}

}  // namespace vantorel
