// Burst-jitter, the robust form's surrogate kind: its model of the
// neuron's trials, one trial's surrogate, and its maker (a row of
// kSurrogateKinds).
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

#include "scoring/segments.h"
#include "scoring/surrogate_setup.h"
#include "scoring/trial_set.h"
#include "signal/common.h"

namespace vantorel {

// The longest trial, in sampling units, burst-jitter takes: it keeps the
// trials' rate profile at every sampling unit of a trial (12 bytes each).
constexpr int kMaxBurstJitterTrialLength = 1 << 25;

// What burst-jitter shares over all surrogates of one neuron, formed once
// per test from its sorted trials by prepareBurstJitter. Every stamp is
// placed by its offset o = stamp - first in its window [first, last]
// (jitterWindow; o = stamp mod L for stamps of 0 or more), and a trial's
// stamps are handled window by window.
//
// 1. Trial-locked rate: the spikes counted per offset over all trials,
//    smoothed by a Gaussian of sigma = 0.01 fs samples (10 ms) cut at
//    +-trunc(4 sigma) and normalised to sum 1, the counts reflected about
//    the first and last offset (-1 -> 1, L -> L - 2, repeated as needed),
//    then 1 % of its mean added (no zero rate). warp[k], k = 0 .. L, is its
//    cumulative sum up to offset k, divided by the total and multiplied by
//    L: the rescaled time u at the offsets' edges, warp[0] = 0.
// 2. Groups: in each window, spikes whose interval to the one before is
//    below groupGap = fs / Fmax samples join that spike's group; a group
//    keeps its spikes' offsets from its first, up to its extent.
// 3. The group's first spike, at u = (warp[o] + warp[o + 1]) / 2, moves to
//    v = u + J (2 x - 1), J = fs / (2 Fmin), x uniform in [0, 1) (53 bits of
//    one draw), v reflected once about 0 and once about warp[hi], hi =
//    W - 1 - extent (W the window's width), and held at 0 or more; its new
//    offset is the last k <= hi with warp[k] <= v.
// 4. In the order of the new offsets (ties by group order), a group that
//    starts less than shortestInterval after the end of the group before it
//    is drawn again, those of a round in that order, for up to 8 rounds;
//    then each start becomes max(its start, the end of the one before +
//    shortestInterval), held at hi.
// 5. The trial is sorted.
// shortestInterval is the least interval between successive spikes of one
// window over all trials (0 when there is none).
struct BurstJitterModel {
  int trialLength = 0;
  double groupGap = 0.0;
  double jitter = 0.0;
  std::int64_t shortestInterval = 0;
  std::vector<double> warp;
};

enum class BurstJitterError {
  kNone = 0,
  kTrialLength,  // trialLength <= 0
  kBand,         // not 0 < Fmin < Fmax <= fs / 2 (fs finite)
  kTrialTooLong, // trialLength > kMaxBurstJitterTrialLength
  kOutOfMemory,
};

// Forms model from `sorted` (each trial in time order) for trials of
// trialLength samples at samplingRate Hz, band Fmin .. Fmax Hz; model is
// left empty unless kNone is returned.
BurstJitterError prepareBurstJitter(const TrialSet& sorted, int trialLength,
                                    float samplingRate, float Fmin, float Fmax,
                                    BurstJitterModel& model);

// Scratch of burstJitterTrial, kept from one call to the next.
struct BurstJitterScratch {
  std::vector<std::int64_t> first;   // offsets of the groups' first spikes
  std::vector<std::int64_t> extent;
  std::vector<std::int64_t> highest; // hi of each group
  std::vector<double> warped;        // u of each group's first spike
  std::vector<std::int64_t> placed;
  std::vector<std::size_t> order;
  std::vector<std::size_t> again;
  std::vector<std::int64_t> group;   // each spike's group
};

// One trial's burst jitter (steps 2 to 5 of BurstJitterModel) of `sorted`
// (count stamps in time order) into out (room for count stamps, not
// overlapping). Every stamp stays in its window. May throw std::bad_alloc.
void burstJitterTrial(const int* sorted, int count,
                      const BurstJitterModel& model, std::mt19937_64& rng,
                      BurstJitterScratch& scratch, int* out);

// Burst-jitter surrogate `index` of `source` under `seed`, made with the
// model prepareBurstJitter formed from it: one generator seeded with
// surrogateSeed(seed, index) serves the trials in order. Returns -1 when
// the model is empty or storage cannot be obtained.
Status makeSurrogate(const TrialSet& source, const BurstJitterModel& model,
                     std::uint64_t seed, std::uint64_t index, TrialSet& out,
                     BurstJitterScratch& scratch);

// The kinds table's operations of burst-jitter: prepare forms
// models.burstJitter (prepareBurstJitter, its errors as the maker's), make
// is makeSurrogate above with it and the worker's scratch.
SurrogatePrepareError prepareBurstJitterModel(const SurrogateSetup& setup,
                                              SurrogateModels& models);
Status makeBurstJitter(const SurrogateModels& models,
                       SurrogateScratch& scratch, std::uint64_t seed,
                       std::uint64_t index, TrialSet& out);

}  // namespace vantorel
