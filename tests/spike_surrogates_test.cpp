/*
 * Checks the building blocks of surrogate spike trains from the bottom up: names of kinds, the
 * sorted trial copy, random draws, window arithmetic, the two per-trial generators, and last the
 * function that joins them over a trial set. Inputs given as plain vectors pass through one helper
 * into a packed set, which the final tests hand to the generator as source. Random generators are
 * seeded with constants, so the statistical tolerances give the same verdict on each run. Exact
 * properties such as sortedness and kept intervals are asserted per seed, while chances are
 * compared with expected counts.
 */
#include "scoring/spike_surrogates.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <vector>

#include "tests/support/synthetic_neurons.h"

namespace vantorel {
namespace {

using Trial = std::vector<int>;

// Builds the pointer and count arrays the copy takes, with a null pointer for an empty trial. The
// pointers borrow from `trials`, so that vector must stay unchanged until the copy has been made.
TrialSet pack(const std::vector<Trial>& trials) {
  std::vector<const int*> pointers;
  std::vector<int> counts;
  for (const Trial& t : trials) {
    pointers.push_back(t.empty() ? nullptr : t.data());
    counts.push_back(static_cast<int>(t.size()));
  }
  TrialSet packed;
  // EXPECT rather than ASSERT, because gtest's fatal assertions return from the function and so
  // need a void one; a refused copy is reported and the set still returned.
  EXPECT_EQ(copySortedTrials(pointers.data(), counts.data(),
                             static_cast<int>(trials.size()), packed),
            TrialCopyError::kNone);
  return packed;
}

using synthetic::trialOf;
using synthetic::trialsOf;

// Intervals are widened to 64 bits before the subtraction: from INT_MIN to INT_MAX the gap is 2^32
// - 1, which overflows int. The test i + 1 < size, unlike i < size - 1, also holds up for an empty
// trial, where the unsigned size would wrap.
std::multiset<std::int64_t> intervalsOf(const Trial& t) {
  std::multiset<std::int64_t> intervals;
  for (std::size_t i = 0; i + 1 < t.size(); ++i)
    intervals.insert(static_cast<std::int64_t>(t[i + 1]) - t[i]);
  return intervals;
}

TEST(SurrogateKind, NamesRoundTripAndUnknownNamesAreRefused) {
  for (SurrogateKind kind : {SurrogateKind::kIsiShuffle, SurrogateKind::kJitter}) {
    // Starts as the other kind, so a parser that returns 0 without writing its result is caught.
    SurrogateKind parsed = kind == SurrogateKind::kJitter ? SurrogateKind::kIsiShuffle
                                                          : SurrogateKind::kJitter;
    EXPECT_EQ(parseSurrogateKind(surrogateKindName(kind), parsed), 0);
    EXPECT_EQ(parsed, kind);
  }
  // Every entry of the table parses to its kind, is named by its name, and
  // takes a jitter as the table says.
  for (const SurrogateKindInfo& info : kSurrogateKinds) {
    SurrogateKind parsed = static_cast<SurrogateKind>(-1);
    EXPECT_EQ(parseSurrogateKind(info.name, parsed), 0) << info.name;
    EXPECT_EQ(parsed, info.kind) << info.name;
    EXPECT_STREQ(surrogateKindName(info.kind), info.name);
    EXPECT_EQ(surrogateKindNeedsJitter(info.kind), info.needsJitter) << info.name;
    EXPECT_TRUE(isAcceptedJitter(info.kind, kMinJitter)) << info.name;
    // One below the least jitter is refused just for the kinds that need a jitter; the others take
    // a value they do not use.
    EXPECT_EQ(isAcceptedJitter(info.kind, kMinJitter - 1), !info.needsJitter) << info.name;
  }
  // A value outside the table still has to get a defined answer: the name "unknown", no need of a
  // jitter, and no jitter accepted.
  const SurrogateKind unknown = static_cast<SurrogateKind>(7);
  EXPECT_STREQ(surrogateKindName(unknown), "unknown");
  EXPECT_FALSE(surrogateKindNeedsJitter(unknown));
  EXPECT_FALSE(isAcceptedJitter(unknown, kMinJitter));
  char list[128];
  EXPECT_STREQ(surrogateKindList(list, sizeof list), "'isi-shuffle', 'jitter', 'burst-jitter', 'pattern-jitter' or 'group-shuffle'");
  // A buffer of 5 holds four characters and the terminator, so the list is cut after the quote and
  // "isi" instead of running past the end.
  EXPECT_STREQ(surrogateKindList(list, 5), "'isi");
  EXPECT_STREQ(surrogateKindName(SurrogateKind::kIsiShuffle), "isi-shuffle");
  EXPECT_STREQ(surrogateKindName(SurrogateKind::kJitter), "jitter");
  // Near misses: the match is exact in case, trailing blank and length, and a refused name leaves
  // the caller's kind as it was.
  for (const char* name : {"", "shuffle", "Jitter", "isi-shuffle ", "jitter2"}) {
    SurrogateKind kind = SurrogateKind::kJitter;
    EXPECT_EQ(parseSurrogateKind(name, kind), -1) << name;
    EXPECT_EQ(kind, SurrogateKind::kJitter) << name;
  }
  SurrogateKind kind = SurrogateKind::kJitter;
  EXPECT_EQ(parseSurrogateKind(nullptr, kind), -1);
  EXPECT_EQ(kind, SurrogateKind::kJitter);
}

TEST(CopySortedTrials, SortsEachTrialAndKeepsTheTrialBoundaries) {
  const std::vector<Trial> trials = {
      {30, 10, 20}, {}, {5}, {7, 7, 3, INT_MIN, INT_MAX}, {2, 1}};
  const TrialSet packed = pack(trials);
  // Fatal, because the loop below indexes five trials.
  ASSERT_EQ(packed.count(), 5);
  for (int i = 0; i < 5; ++i) {
    Trial expected = trials[static_cast<std::size_t>(i)];
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(trialOf(packed, i), expected) << i;
    EXPECT_EQ(packed.counts()[i], static_cast<int>(expected.size()));
    if (expected.empty()) {
      EXPECT_EQ(packed.trains()[static_cast<std::size_t>(i)], nullptr);
    } else {
      // The train pointer leads into the set's own storage, not back to the caller's array; an
      // empty trial has null there instead.
      EXPECT_EQ(packed.trains()[static_cast<std::size_t>(i)], packed.stamps(i));
    }
  }
  // A trial of count 0 may come with any pointer; zero trials is an empty set.
  const int stray = 99;
  // The pointer is valid but the count is 0, so the copy must go by the count and still store a
  // null train.
  const int* pointers[] = {&stray};
  const int counts[] = {0};
  TrialSet one;
  EXPECT_EQ(copySortedTrials(pointers, counts, 1, one), TrialCopyError::kNone);
  EXPECT_EQ(one.count(), 1);
  EXPECT_EQ(one.counts()[0], 0);
  EXPECT_EQ(one.trains()[0], nullptr);
  TrialSet none;
  EXPECT_EQ(copySortedTrials(nullptr, nullptr, 0, none), TrialCopyError::kNone);
  EXPECT_EQ(none.count(), 0);
}

TEST(CopySortedTrials, MalformedTrialSetsAreRefusedAndLeaveNothing) {
  const int stamps[] = {4, 2};
  const int* good[] = {stamps, stamps};
  const int* missing[] = {stamps, nullptr};
  const int counts[] = {2, 1};
  const int negative[] = {2, -1};
  struct Case {
    const char* what;
    const int* const* trains;
    const int* counts;
    int trialCount;
  };
  const Case cases[] = {
      {"negative trial count", good, counts, -1},
      {"no train array", nullptr, counts, 2},
      {"no count array", good, nullptr, 2},
      {"negative spike count", good, negative, 2},
      {"missing train with spikes", missing, counts, 2},
  };
  for (const Case& c : cases) {
    // The set is filled first, so the zero counts below show that a refusal empties it and does
    // not just leave it untouched.
    TrialSet packed = pack({{1, 2, 3}});
    EXPECT_EQ(copySortedTrials(c.trains, c.counts, c.trialCount, packed),
              TrialCopyError::kInvalidTrials)
        << c.what;
    EXPECT_EQ(packed.count(), 0) << c.what;
    EXPECT_EQ(packed.spikeTotal(), 0u) << c.what;
  }
}

TEST(UniformBelow, StaysInRangeAndReachesEveryValue) {
  std::mt19937_64 rng(7);
  // With n = 10 the chance that 400 draws miss some value is below 10 * 0.9^400, about 5e-18, so a
  // missing value means a range error.
  for (std::uint64_t n : {1ULL, 2ULL, 3ULL, 5ULL, 10ULL}) {
    std::set<std::uint64_t> seen;
    for (int i = 0; i < 400; ++i) {
      const std::uint64_t x = uniformBelow(rng, n);
      ASSERT_LT(x, n);
      seen.insert(x);
    }
    EXPECT_EQ(seen.size(), n) << n;
  }
  // Bounds that do not fit 32 bits. For 2^63 + 1 the rejection threshold is 2^64 mod n = 2^63 - 1,
  // so nearly half of the raw draws are thrown away.
  for (std::uint64_t n : {(1ULL << 32) + 1, (1ULL << 63) + 1, ~0ULL})
    for (int i = 0; i < 100; ++i) ASSERT_LT(uniformBelow(rng, n), n) << n;
}

TEST(UniformBelow, MatchesTheRejectionRuleDrawForDraw) {
  // Reference: draw until x >= 2^64 mod n, return x mod n. For a power of
  // two nothing is rejected; for n = 3 * 2^62 every draw below 2^62 is.
  const std::uint64_t threeQuarters = 3ULL << 62;
  struct Case {
    std::uint64_t n, threshold;
  };
  // The threshold is 2^64 mod n: 2^64 leaves 1 on division by 3 and 6 on division by 10.
  const Case cases[] = {{8, 0}, {1ULL << 40, 0}, {threeQuarters, 1ULL << 62}, {3, 1}, {10, 6}};
  for (const Case& c : cases) {
    std::mt19937_64 rng(11);
    std::mt19937_64 reference(11);
    for (int i = 0; i < 200; ++i) {
      std::uint64_t x = reference();
      while (x < c.threshold) x = reference();
      // Both generators start from the same seed and must use up the same number of raw draws: one
      // rejection too many or too few puts them out of step for the rest of the 200 values.
      ASSERT_EQ(uniformBelow(rng, c.n), x % c.n) << c.n;
    }
  }
  // n = 0 stands for 2^64: one raw draw.
  std::mt19937_64 rng(3);
  std::mt19937_64 reference(3);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(uniformBelow(rng, 0), reference());
}

TEST(UniformBelow, IsUnbiasedWhereAPlainModuloIsNot) {
  // With n = 3 * 2^62, x mod n would land below 2^62 half of the time (from
  // [0, 2^62) and from [n, 2^64)); unbiased, it does one time in three.
  std::mt19937_64 rng(5);
  const int draws = 30000;
  int low = 0;
  for (int i = 0; i < draws; ++i)
    if (uniformBelow(rng, 3ULL << 62) < (1ULL << 62)) ++low;
  // The standard deviation of the share is sqrt(1/3 * 2/3 / 30000), about 0.0027, so the tolerance
  // is over five of them, while a plain modulo would land near 0.5.
  EXPECT_NEAR(static_cast<double>(low) / draws, 1.0 / 3.0, 0.015);
}

TEST(FisherYatesShuffle, GivesPermutationsWithEqualChances) {
  std::mt19937_64 rng(9);
  // Sizes 0 and 1 have nothing to swap; for 0, data() may be null and must not be read.
  for (std::size_t n : {0u, 1u, 2u, 3u, 17u}) {
    std::vector<int> values(n);
    for (std::size_t i = 0; i < n; ++i) values[i] = static_cast<int>(i);
    fisherYatesShuffle(values.data(), n, rng);
    std::vector<int> sorted = values;
    std::sort(sorted.begin(), sorted.end());
    for (std::size_t i = 0; i < n; ++i) EXPECT_EQ(sorted[i], static_cast<int>(i));
  }
  // All 6 orders of three values, about 1000 times each. Drawing j below i
  // instead of below i + 1 would give only the 2 cyclic orders.
  std::map<std::vector<int>, int> orders;
  for (int i = 0; i < 6000; ++i) {
    std::vector<int> values = {0, 1, 2};
    fisherYatesShuffle(values.data(), values.size(), rng);
    ++orders[values];
  }
  EXPECT_EQ(orders.size(), 6u);
  // Each count has a standard deviation of about 29 (6000 * 1/6 * 5/6, square root), so 150 allows
  // about five.
  for (const auto& entry : orders) EXPECT_NEAR(entry.second, 1000, 150);
}

TEST(SurrogateSeed, DependsOnSeedAndIndexOnly) {
  std::set<std::uint64_t> seeds;
  for (std::uint64_t seed = 0; seed < 10; ++seed)
    for (std::uint64_t index = 0; index < 1000; ++index) {
      const std::uint64_t s = surrogateSeed(seed, index);
      EXPECT_EQ(s, surrogateSeed(seed, index));
      seeds.insert(s);
    }
  EXPECT_EQ(seeds.size(), 10000u);
  // Pins the formula itself: a changed mixing would keep the seeds distinct yet give other
  // surrogates for the same seed and index.
  EXPECT_EQ(surrogateSeed(1, 2), splitmix64(splitmix64(1) ^ 2));
}

TEST(JitterWindow, IsTheStampsSegmentOnItsSideOfZero) {
  struct Case {
    int stamp, length;
    std::int64_t first, last;
  };
  // Segments come from division truncated toward zero, so segment 0 of length 10 spans -9 to 9 and
  // is split at zero into -9..-1 and 0..9. The other segments hold `length` stamps, as 25 / 10 = 2
  // gives 20..29, unless the int range cuts them.
  const Case cases[] = {
      {25, 10, 20, 29},
      {0, 10, 0, 9},
      {9, 10, 0, 9},
      {10, 10, 10, 19},
      {-1, 10, -9, -1},   // segment 0 reaches -9; zero is not crossed
      {-9, 10, -9, -1},
      {-10, 10, -19, -10},  // seg(-10) = -1
      {-15, 10, -19, -10},
      {7, 1, 7, 7},
      {-7, 1, -7, -7},
      {INT_MAX, 1000, 2147483000, INT_MAX},  // cut to the int range
      {INT_MIN, 1000, INT_MIN, -2147483000},
      {INT_MAX, INT_MAX, INT_MAX, INT_MAX},
      {INT_MAX - 1, INT_MAX, 0, INT_MAX - 1},
      {INT_MIN, INT_MAX, INT_MIN, -2147483647},
      {5, 0, 5, 5},  // no trial length: nowhere to go
      {5, -3, 5, 5},
  };
  for (const Case& c : cases) {
    const StampWindow w = jitterWindow(c.stamp, c.length);
    EXPECT_EQ(w.first, c.first) << c.stamp << " " << c.length;
    EXPECT_EQ(w.last, c.last) << c.stamp << " " << c.length;
  }
}

TEST(ReflectIntoWindow, FoldsAboutTheHalfSamplePointsBeyondEachEdge) {
  const StampWindow w{10, 14};  // five stamps
  struct Case {
    std::int64_t value, expected;
  };
  // Folding repeats with a period of twice the width, here 10. Value 3 mirrors about 9.5 to 16,
  // which lies above the window and mirrors about 14.5 to 13; 25 is equivalent to 15 and gives 14.
  const Case cases[] = {
      {10, 10}, {12, 12}, {14, 14},              // inside
      {9, 10}, {8, 11}, {5, 14}, {4, 14},        // below: 9 -> 10, 5 -> 14, 4 -> 14
      {3, 13}, {0, 10},                          // twice folded
      {15, 14}, {16, 13}, {19, 10}, {20, 10},    // above
      {25, 14}, {-100, 10},
  };
  for (const Case& c : cases) EXPECT_EQ(reflectIntoWindow(c.value, w), c.expected) << c.value;
  for (std::int64_t v : {-5LL, 0LL, 3LL, 1LL << 40}) EXPECT_EQ(reflectIntoWindow(v, {3, 3}), 3);
  // The values to fold lie below INT_MIN, so they exist only in 64 bits; a narrowed value would
  // wrap to the top of the int range.
  const StampWindow wide{INT_MIN, -2147483000};
  EXPECT_EQ(reflectIntoWindow(static_cast<std::int64_t>(INT_MIN) - 1, wide), INT_MIN);
  EXPECT_EQ(reflectIntoWindow(static_cast<std::int64_t>(INT_MIN) - 3, wide), INT_MIN + 2);
}

TEST(ShuffleIntervals, KeepsFirstSpikeCountAndIntervalMultiset) {
  const std::vector<Trial> trials = {
      {},
      {42},
      {3, 10},
      {0, 1, 3, 6, 10, 15, 21, 28, 36, 45},
      {5, 5, 5, 9, 9, 30},                      // zero intervals
      {INT_MIN, -5, 0, 7, INT_MAX},             // an interval of 2^31 + 4
      {INT_MIN, INT_MAX},                       // 2^32 - 1
      {-100, -60, -59, -3},
  };
  std::vector<std::int64_t> scratch;
  for (const Trial& trial : trials) {
    // One shuffle may by chance return the original order, so movement is asked for over all 20
    // seeds together.
    bool moved = false;
    for (std::uint64_t seed = 0; seed < 20; ++seed) {
      std::mt19937_64 rng(seed);
      Trial out(trial.size(), 0);
      shuffleIntervals(trial.data(), static_cast<int>(trial.size()), rng, scratch, out.data());
      ASSERT_TRUE(std::is_sorted(out.begin(), out.end()));
      if (!trial.empty()) {
        EXPECT_EQ(out.front(), trial.front());
        // The last stamp is the first plus the sum of the intervals, which no reordering changes.
        EXPECT_EQ(out.back(), trial.back());
      }
      EXPECT_EQ(intervalsOf(out), intervalsOf(trial));
      moved = moved || out != trial;
    }
    // Trials with two distinct intervals or more must come out reordered.
    const std::multiset<std::int64_t> intervals = intervalsOf(trial);
    const std::set<std::int64_t> distinct(intervals.begin(), intervals.end());
    EXPECT_EQ(moved, distinct.size() > 1) << trial.size();
  }
}

// Number of stamps of `t` in each jitter window.
std::map<std::int64_t, int> windowCounts(const Trial& t, int length) {
  std::map<std::int64_t, int> counts;
  // Windows do not overlap, so the first stamp is enough to name one; a new key starts at 0.
  for (int s : t) ++counts[jitterWindow(s, length).first];
  return counts;
}

TEST(JitterSpikes, StaysWithinJAndInsideTheWindowAndSorts) {
  struct Case {
    const char* what;
    Trial trial;
    int jitter, length;
  };
  const Case cases[] = {
      {"one trial of 1000", {0, 3, 3, 50, 400, 999}, 20, 1000},
      {"spikes on segment edges", {999, 1000, 1001, 1999, 2000}, 5, 1000},
      {"J wider than the window", {10, 12, 15, 18}, 100, 10},
      {"negative stamps around zero", {-25, -10, -9, -1, 0, 1, 9}, 4, 10},
      {"one-sample segments", {4, 5, 6}, 3, 1},
      {"extremes, huge J", {INT_MIN, INT_MIN + 1, -1, 0, INT_MAX - 1, INT_MAX}, INT_MAX, 1000},
      {"extremes, whole-axis trials", {INT_MIN, 0, INT_MAX}, INT_MAX, INT_MAX},
      {"J of 0", {1, 2, 3}, 0, 10},
  };
  for (const Case& c : cases) {
    for (std::uint64_t seed = 0; seed < 20; ++seed) {
      std::mt19937_64 rng(seed);
      Trial in = c.trial;
      std::sort(in.begin(), in.end());
      Trial out(in.size(), 0);
      jitterSpikes(in.data(), static_cast<int>(in.size()), c.jitter, c.length, rng, out.data());
      ASSERT_TRUE(std::is_sorted(out.begin(), out.end())) << c.what;
      // Every window keeps its spikes, so each moved spike stayed in its own.
      EXPECT_EQ(windowCounts(out, c.length), windowCounts(in, c.length)) << c.what;
      // Moving every spike by at most J moves each order statistic by at
      // most J.
      for (std::size_t i = 0; i < in.size(); ++i)
        EXPECT_LE(std::llabs(static_cast<long long>(out[i]) - in[i]), c.jitter) << c.what;
      if (c.jitter == 0) {
        EXPECT_EQ(out, in) << c.what;
      }
    }
  }
}

TEST(JitterSpikes, OffsetsAreUniformAndReflectedAtTheEdges) {
  // A spike in the middle takes each of the 2J + 1 offsets alike.
  std::map<int, int> middle;
  // A spike on a window's first stamp, J = 2: offsets -2, -1 fold back onto
  // +1 and 0, so first, first + 1 and first + 2 have chances 2/5, 2/5, 1/5
  // (clamping would give 3/5, 1/5, 1/5).
  std::map<int, int> edge;
  std::mt19937_64 rng(21);
  const int draws = 7000;
  for (int i = 0; i < draws; ++i) {
    int in = 500;
    int out = 0;
    // Stamp 500 lies far from both ends of its window 0..999, so no offset up to 3 is folded and
    // the plain draw is seen.
    jitterSpikes(&in, 1, 3, 1000, rng, &out);
    ++middle[out - in];
    in = 1000;
    jitterSpikes(&in, 1, 2, 1000, rng, &out);
    ++edge[out - in];
  }
  ASSERT_EQ(middle.size(), 7u);
  for (const auto& entry : middle) {
    EXPECT_GE(entry.first, -3);
    EXPECT_LE(entry.first, 3);
    EXPECT_NEAR(entry.second, draws / 7, 150);
  }
  ASSERT_EQ(edge.size(), 3u);
  // Expected counts are 2800, 2800 and 1400; clamping would give 4200, 1400 and 1400, far outside
  // the tolerance of 200.
  EXPECT_NEAR(edge[0], draws * 2 / 5, 200);
  EXPECT_NEAR(edge[1], draws * 2 / 5, 200);
  EXPECT_NEAR(edge[2], draws / 5, 200);
}

TEST(MakeSurrogate, DependsOnlyOnSeedAndIndex) {
  const TrialSet source = pack({{5, 17, 20, 33, 61, 70}, {}, {1002, 1010, 1040, 1300, 1500}});
  std::vector<std::int64_t> scratch;
  for (SurrogateKind kind : {SurrogateKind::kIsiShuffle, SurrogateKind::kJitter}) {
    TrialSet a, b, c;
    ASSERT_EQ(makeSurrogate(source, kind, 30, 1000, 7, 5, a, scratch), 0);
    // Other surrogates in between change nothing: no state is carried over.
    ASSERT_EQ(makeSurrogate(source, kind, 30, 1000, 7, 3, b, scratch), 0);
    // Writes over the surrogate of index 3 in `b`, so equality with `a` also shows that a reused
    // output keeps nothing of its former content.
    ASSERT_EQ(makeSurrogate(source, kind, 30, 1000, 7, 5, b, scratch), 0);
    EXPECT_EQ(trialsOf(a), trialsOf(b));
    ASSERT_EQ(a.count(), source.count());
    for (int i = 0; i < a.count(); ++i) EXPECT_EQ(a.counts()[i], source.counts()[i]);
    EXPECT_EQ(a.trains()[1], nullptr);
    EXPECT_EQ(a.trains()[2], a.stamps(2));
    ASSERT_EQ(makeSurrogate(source, kind, 30, 1000, 7, 6, c, scratch), 0);
    EXPECT_NE(trialsOf(a), trialsOf(c));
    ASSERT_EQ(makeSurrogate(source, kind, 30, 1000, 8, 5, c, scratch), 0);
    EXPECT_NE(trialsOf(a), trialsOf(c));

    // One generator, seeded from (seed, index), serves the trials in order.
    std::mt19937_64 rng(surrogateSeed(7, 5));
    // The sizes are those of trials 0 and 2. Trial 1 is empty and is left out here, so the
    // comparison holds only if it takes no draw from the shared generator.
    Trial first(6), third(5);
    const Trial t0 = trialOf(source, 0), t2 = trialOf(source, 2);
    if (kind == SurrogateKind::kIsiShuffle) {
      shuffleIntervals(t0.data(), 6, rng, scratch, first.data());
      shuffleIntervals(t2.data(), 5, rng, scratch, third.data());
    } else {
      jitterSpikes(t0.data(), 6, 30, 1000, rng, first.data());
      jitterSpikes(t2.data(), 5, 30, 1000, rng, third.data());
    }
    EXPECT_EQ(trialOf(a, 0), first);
    EXPECT_EQ(trialOf(a, 2), third);
  }
}

TEST(MakeSurrogate, RefusesAnUnknownKindAndJitterWithoutAWindow) {
  const TrialSet source = pack({{1, 2, 4}});
  std::vector<std::int64_t> scratch;
  TrialSet out;
  // Jitter and trial length are acceptable here, which leaves the kind as the reason for the
  // refusal.
  EXPECT_EQ(makeSurrogate(source, static_cast<SurrogateKind>(7), 3, 10, 1, 0, out, scratch), -1);
  EXPECT_EQ(makeSurrogate(source, SurrogateKind::kJitter, -1, 10, 1, 0, out, scratch), -1);
  // Stricter than jitterSpikes, which takes a jitter of 0 and returns the train unchanged: a
  // surrogate equal to its source is refused at this level.
  EXPECT_EQ(makeSurrogate(source, SurrogateKind::kJitter, 0, 10, 1, 0, out, scratch), -1);
  EXPECT_EQ(makeSurrogate(source, SurrogateKind::kJitter, 3, 0, 1, 0, out, scratch), -1);
  // The shuffle needs neither.
  EXPECT_EQ(makeSurrogate(source, SurrogateKind::kIsiShuffle, -1, 0, 1, 0, out, scratch), 0);
}

}  // namespace
}  // namespace vantorel
