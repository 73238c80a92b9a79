// Surrogate spike trains: versions of a neuron's trials that keep its rate
// and its interval structure but not the alignment of its spikes across
// cycles. Every random choice is drawn from std::mt19937_64, whose output the
// C++ standard fixes, through the sampling below (not the standard library's
// distributions or std::shuffle, which differ between implementations), so a
// surrogate is the same to the bit on every platform.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

#include "scoring/trial_set.h"
#include "signal/common.h"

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
};

// Every kind, once: the name front ends accept and show, and whether it
// takes a jitter J. Parsing, naming and the front ends' lists of kinds all
// read this table, in its order.
struct SurrogateKindInfo {
  SurrogateKind kind;
  const char* name;
  bool needsJitter;
};
inline constexpr SurrogateKindInfo kSurrogateKinds[] = {
    {SurrogateKind::kIsiShuffle, "isi-shuffle", false},
    {SurrogateKind::kJitter, "jitter", true},
    {SurrogateKind::kBurstJitter, "burst-jitter", false},
};

// The smallest J, in samples, that a kind needing a jitter takes (a J of 0
// would move no spike).
constexpr int kMinJitter = 1;

// The kind's name from kSurrogateKinds; "unknown" for a value not in it.
const char* surrogateKindName(SurrogateKind kind);
// Sets kind from its name and returns 0, or returns -1 for any other name
// (null included), leaving kind as it was.
Status parseSurrogateKind(const char* name, SurrogateKind& kind);
// Whether the kind takes a jitter J; false for a value not in the table.
bool surrogateKindNeedsJitter(SurrogateKind kind);
// Whether J suits the kind: at least kMinJitter for a kind that needs a
// jitter, any value (it is not used) for one that does not; false for a
// value not in the table.
bool isAcceptedJitter(SurrogateKind kind, int jitter);
// The names of the kinds in table order, each in single quotes, the last
// two joined by " or " and the others by ", " ('isi-shuffle', 'jitter' or
// 'burst-jitter'),
// as refusals list them; written into buffer, truncated to capacity;
// returns buffer.
const char* surrogateKindList(char* buffer, std::size_t capacity);

// The splitmix64 finaliser: a bijection of 64-bit values with good mixing.
std::uint64_t splitmix64(std::uint64_t x);

// Seed of surrogate `index` under `seed`: splitmix64(splitmix64(seed) ^
// index). Each surrogate has its own generator, so a surrogate depends only
// on (seed, index) and not on which thread makes it or in which order.
std::uint64_t surrogateSeed(std::uint64_t seed, std::uint64_t index);

// Uniform integer in [0, n) by rejection: draws x until x >= 2^64 mod n and
// returns x mod n, so every value has exactly the same chance. n = 0 stands
// for 2^64 (one raw draw).
std::uint64_t uniformBelow(std::mt19937_64& rng, std::uint64_t n);

// Fisher-Yates shuffle of values[0..n-1]: for i = n-1 down to 1, swap
// values[i] with values[uniformBelow(i + 1)].
template <typename T>
void fisherYatesShuffle(T* values, std::size_t n, std::mt19937_64& rng) {
  for (std::size_t i = n; i > 1; --i) {
    const std::size_t j = static_cast<std::size_t>(
        uniformBelow(rng, static_cast<std::uint64_t>(i)));
    T kept = values[i - 1];
    values[i - 1] = values[j];
    values[j] = kept;
  }
}

// Closed window [first, last] of stamps that a jittered spike at `stamp` may
// take, for trials of trialLength samples (> 0). It is the stretch of the
// estimator's segment of the stamp (seg(t) = t / trialLength truncated toward
// zero) on the stamp's side of zero, cut to the int range:
//   stamp >= 0: [s L, s L + L - 1]      (s = stamp / L; for stamps that start
//                                          at 0, trial k is [k L, k L + L - 1])
//   stamp <  0: [s L - L + 1, min(s L, -1)]
// so a jittered spike never leaves the segment whose pairs the estimator
// counts, nor crosses zero. A trialLength <= 0 gives [stamp, stamp].
struct StampWindow {
  std::int64_t first;
  std::int64_t last;
};
StampWindow jitterWindow(int stamp, int trialLength);

// Folds value into [first, last] (first <= last, |value| < 2^62, as any
// stamp plus an int offset is) by reflection about the
// half-sample points first - 1/2 and last + 1/2, repeated as often as needed:
// first - 1 -> first, first - 2 -> first + 1, last + 1 -> last. Unlike
// clamping, this leaves a flat spike density flat up to the window's edges.
std::int64_t reflectIntoWindow(std::int64_t value, StampWindow window);

// One trial's interval shuffle: out[0] = sorted[0], then the count - 1
// intervals of `sorted` in the order of a Fisher-Yates shuffle. `sorted` must
// be in time order; out has room for count stamps and may not overlap it;
// intervals is scratch (resized, may throw std::bad_alloc). Trials of 0, 1
// or 2 spikes come out unchanged.
void shuffleIntervals(const int* sorted, int count, std::mt19937_64& rng,
                      std::vector<std::int64_t>& intervals, int* out);

// One trial's jitter: out[i] = reflectIntoWindow(stamp[i] + d_i,
// jitterWindow(stamp[i], trialLength)) with d_i = uniformBelow(2J + 1) - J
// drawn for i = 0, 1, ..., then out is sorted; out has room for count
// stamps. Each spike moves by at most J and stays in its window. With
// jitter < 0 or trialLength <= 0 nothing moves: out is a sorted copy.
void jitterSpikes(const int* stamps, int count, int jitter, int trialLength,
                  std::mt19937_64& rng, int* out);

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

// Surrogate `index` of `source` (trials sorted by time, as from
// copySortedTrials) under `seed`: one generator seeded with
// surrogateSeed(seed, index) serves the trials in order. `out` receives the
// same layout (starts, counts) as `source`; `intervals` is scratch. Returns
// -1 (out then unspecified) when kind is unknown, when the jitter is not
// accepted (isAcceptedJitter) or trialLength <= 0 for a kind that needs a
// jitter, when storage cannot be obtained, or for burst-jitter, which needs
// its model (the overload below).
Status makeSurrogate(const TrialSet& source, SurrogateKind kind,
                     int jitter, int trialLength, std::uint64_t seed,
                     std::uint64_t index, TrialSet& out,
                     std::vector<std::int64_t>& intervals);

// Burst-jitter surrogate `index` of `source` under `seed`, made with the
// model prepareBurstJitter formed from it: one generator seeded with
// surrogateSeed(seed, index) serves the trials in order. Returns -1 when
// the model is empty or storage cannot be obtained.
Status makeSurrogate(const TrialSet& source, const BurstJitterModel& model,
                     std::uint64_t seed, std::uint64_t index, TrialSet& out,
                     BurstJitterScratch& scratch);

}  // namespace vantorel
