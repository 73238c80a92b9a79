// Surrogate spike trains: versions of a neuron's trials that keep its rate
// and its interval structure but not the alignment of its spikes across
// cycles. Every random choice is drawn from std::mt19937_64, whose output the
// C++ standard fixes, through the sampling below (not the standard library's
// distributions or std::shuffle, which differ between implementations), so a
// surrogate is the same to the bit on every platform.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <random>
#include <vector>

#include "scoring/segments.h"
#include "scoring/surrogate_kinds.h"
#include "scoring/trial_set.h"
#include "signal/common.h"

namespace vantorel {

// The splitmix64 finaliser: a bijection of 64-bit values with good mixing.
std::uint64_t splitmix64(std::uint64_t x);

// Seed of surrogate `index` under `seed`: splitmix64(splitmix64(seed) ^
// index). Each surrogate has its own generator, so a surrogate depends only
// on (seed, index) and not on which thread makes it or in which order.
std::uint64_t surrogateSeed(std::uint64_t seed, std::uint64_t index);

// One surrogate of `source` (trials sorted by time) into `out`, laid out
// as `source`: one generator seeded with surrogateSeed(seed, index) serves
// the trials in order, and makeTrial(stamps, count, rng, target) fills each
// trial that has spikes. Returns -1 when storage cannot be obtained
// (out then unspecified).
template <typename MakeTrial>
Status trialByTrial(const TrialSet& source, std::uint64_t seed,
                    std::uint64_t index, TrialSet& out,
                    MakeTrial&& makeTrial) {
  try {
    out.layOutLike(source);
    std::mt19937_64 rng(surrogateSeed(seed, index));
    for (int i = 0; i < source.count(); ++i) {
      const int count = source.counts()[static_cast<std::size_t>(i)];
      if (count == 0) continue;
      makeTrial(source.stamps(i), count, rng, out.stamps(i));
    }
  } catch (const std::bad_alloc&) {
    return kFailure;
  }
  return kSuccess;
}

// Uniform integer in [0, n) by rejection: draws x until x >= 2^64 mod n and
// returns x mod n, so every value has exactly the same chance. n = 0 stands
// for 2^64 (one raw draw).
std::uint64_t uniformBelow(std::mt19937_64& rng, std::uint64_t n);

// A uniform double in [0, 1) from the top 53 bits of one draw.
inline double uniformUnit(std::mt19937_64& rng) {
  return static_cast<double>(rng() >> 11) * 0x1.0p-53;
}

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


// Whether some trial of `sorted` (each in time order) has two intervals
// that differ: what the interval shuffle needs.
bool someIntervalsDiffer(const TrialSet& sorted);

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

}  // namespace vantorel
