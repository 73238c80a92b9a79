/*
 * Makes randomised copies of sorted spike trials, either by permuting a trial's intervals or by
 * moving each spike a bounded random distance within its window. makeSurrogate checks its
 * arguments, then trialByTrial seeds one generator and hands each non-empty trial to
 * shuffleIntervals or jitterSpikes, both of which draw through uniformBelow. Changing the number
 * or order of draws in one trial therefore changes the later trials of that surrogate too. Two
 * predicates tell whether a trial set leaves either method anything to change.
 */
#include "scoring/spike_surrogates.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <stdexcept>

#include "scoring/surrogate_kinds.h"

namespace vantorel {

std::uint64_t splitmix64(std::uint64_t x) {
  // The added constant keeps 0 from mapping to itself, as the shifts and multiplications below
  // would leave it 0.
  x += 0x9E3779B97F4A7C15ULL;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
  return x ^ (x >> 31);
}

// Mixing the seed before the xor keeps small pairs apart: a bare seed ^ index would give (1, 2)
// and (2, 1) the same value 3.
std::uint64_t surrogateSeed(std::uint64_t seed, std::uint64_t index) {
  return splitmix64(splitmix64(seed) ^ index);
}

std::uint64_t uniformBelow(std::mt19937_64& rng, std::uint64_t n) {
  if (n == 0) return rng();
  for (;;) {
    const std::uint64_t x = rng();
    // The threshold 2^64 mod n is below n, so a draw of at least n passes
    // it: only the rare smaller draw needs the threshold's division.
    if (x >= n) return x % n;
    // 2^64 mod n, formed without 128-bit arithmetic: (2^64 - n) mod n.
    const std::uint64_t threshold = (0 - n) % n;
    // For n = 3 the threshold is 1, so only the draw 0 is rejected and the remaining 2^64 - 1
    // draws split evenly over three residues.
    if (x >= threshold) return x % n;
  }
}

std::int64_t reflectIntoWindow(std::int64_t value, StampWindow window) {
  // Widths reach 2^31 (a window is at most L stamps), so the period 2W and
  // every offset below stay far inside 64 bits for values within 2^62.
  const std::int64_t width = window.last - window.first + 1;
  const std::int64_t period = 2 * width;
  std::int64_t offset = (value - window.first) % period;
  // The remainder takes the sign of the dividend. In window [0, 9], value -3 gives offset -3, then
  // 17, and the fold below turns it into 2.
  if (offset < 0) offset += period;
  if (offset >= width) offset = period - 1 - offset;
  return window.first + offset;
}

void shuffleIntervals(const int* sorted, int count, std::mt19937_64& rng,
                      std::vector<std::int64_t>& intervals, int* out) {
  // Must precede the resize: with a count of 0, n - 1 would wrap to a huge size.
  if (count <= 0) return;
  const std::size_t n = static_cast<std::size_t>(count);
  intervals.resize(n - 1);
  // Differences of sorted 32-bit stamps reach 2^32 - 1: kept in 64 bits.
  for (std::size_t i = 0; i + 1 < n; ++i)
    intervals[i] = static_cast<std::int64_t>(sorted[i + 1]) - sorted[i];
  fisherYatesShuffle(intervals.data(), intervals.size(), rng);
  // Every partial sum lies between the first and the last stamp.
  std::int64_t stamp = sorted[0];
  out[0] = sorted[0];
  for (std::size_t i = 0; i + 1 < n; ++i) {
    // Stamps 10, 13, 20 have intervals 3, 7; swapped, they give 10, 17, 20, so the last stamp
    // stays too.
    stamp += intervals[i];
    out[i + 1] = static_cast<int>(stamp);
  }
}

void jitterSpikes(const int* stamps, int count, int jitter, int trialLength,
                  std::mt19937_64& rng, int* out) {
  if (count <= 0) return;
  if (jitter < 0 || trialLength <= 0) {
    std::copy(stamps, stamps + count, out);
    std::sort(out, out + count);
    return;
  }
  // Widened before doubling, since 2J + 1 can exceed int. J = 2 gives 5 choices, hence offsets -2
  // to 2.
  const std::uint64_t choices = 2 * static_cast<std::uint64_t>(jitter) + 1;
  for (int i = 0; i < count; ++i) {
    const std::int64_t offset =
        static_cast<std::int64_t>(uniformBelow(rng, choices)) - jitter;
    // The window comes from the stamp before the move; taken from the moved value, it could be a
    // neighbouring segment's.
    const std::int64_t moved =
        reflectIntoWindow(stamps[i] + offset, jitterWindow(stamps[i], trialLength));
    out[i] = static_cast<int>(moved);
  }
  // Moves can reorder neighbours, and spikes that land on the same stamp are all kept.
  std::sort(out, out + count);
}

Status makeSurrogate(const TrialSet& source, SurrogateKind kind,
                     int jitter, int trialLength, std::uint64_t seed,
                     std::uint64_t index, TrialSet& out,
                     std::vector<std::int64_t>& intervals) {
  if (kind == SurrogateKind::kBurstJitter) return kFailure;
  if (!isAcceptedJitter(kind, jitter)) return kFailure;
  // Without this test jitterSpikes would return an unmoved copy, and the caller would see success.
  if (surrogateKindNeedsJitter(kind) && trialLength <= 0) return kFailure;
  return trialByTrial(
      source, seed, index, out,
      [&](const int* in, int count, std::mt19937_64& rng, int* target) {
        // Every kind but the interval shuffle takes the jitter branch, so a new kind needs a
        // branch here or a rejection above.
        if (kind == SurrogateKind::kIsiShuffle)
          shuffleIntervals(in, count, rng, intervals, target);
        else
          jitterSpikes(in, count, jitter, trialLength, rng, target);
      });
}

// Looks at window widths only, not at the jitter. With trialLength 2, stamp -1 has the window [-1,
// -1] and cannot move.
bool someSpikeCanMove(const TrialSet& sorted, int trialLength) {
  for (int i = 0; i < sorted.count(); ++i) {
    const int count = sorted.counts()[i];
    const int* stamps = sorted.stamps(i);
    for (int j = 0; j < count; ++j) {
      const StampWindow window = jitterWindow(stamps[j], trialLength);
      if (window.last > window.first) return true;
    }
  }
  return false;
}

// Comparing with the first interval is enough: if all equal it, no two differ. Trials under three
// spikes never enter the inner loop.
bool someIntervalsDiffer(const TrialSet& sorted) {
  for (int i = 0; i < sorted.count(); ++i) {
    const int count = sorted.counts()[i];
    const int* stamps = sorted.stamps(i);
    // Intervals of sorted 32-bit stamps, in 64 bits.
    for (int j = 2; j < count; ++j)
      if (static_cast<std::int64_t>(stamps[j]) - stamps[j - 1] !=
          static_cast<std::int64_t>(stamps[1]) - stamps[0])
        return true;
  }
  return false;
}

SurrogatePrepareError prepareKeptSetup(const SurrogateSetup&,
                                       SurrogateModels&) {
  return SurrogatePrepareError::kNone;
}

Status makeIsiShuffle(const SurrogateModels& models,
                      SurrogateScratch& scratch, std::uint64_t seed,
                      std::uint64_t index, TrialSet& out) {
  return makeSurrogate(*models.setup.sorted, SurrogateKind::kIsiShuffle, 0, 0,
                       seed, index, out, scratch.intervals);
}

Status makeJitter(const SurrogateModels& models, SurrogateScratch& scratch,
                  std::uint64_t seed, std::uint64_t index, TrialSet& out) {
  // The jitter reads no scratch.
  return makeSurrogate(*models.setup.sorted, SurrogateKind::kJitter,
                       models.setup.jitter, models.setup.trialLength, seed,
                       index, out, scratch.intervals);
}

// The ignored int gives this test the same parameters as someSpikeCanMove.
bool intervalsCanDiffer(const TrialSet& sorted, int) {
  return someIntervalsDiffer(sorted);
}

}  // namespace vantorel
