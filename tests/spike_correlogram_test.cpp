#include "scoring/spike_correlogram.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <map>
#include <random>
#include <vector>

#include "signal/common.h"

namespace vantorel {
namespace {

struct Result {
  std::map<int, float> nonZero;  // lag -> bin value, for every bin that is not 0
  int referenceCount = 0;
};

Result correlate(int m, int l, const std::vector<int>& a, const std::vector<int>& b,
                 int normalize = 0) {
  int error = -1;
  SpikeCorrelogram correlogram(m, l, error);
  EXPECT_EQ(error, 0);
  correlogram.accumulate(a.empty() ? nullptr : a.data(), static_cast<int>(a.size()),
                         b.empty() ? nullptr : b.data(), static_cast<int>(b.size()),
                         normalize);
  Result result;
  const float* bins = correlogram.bins();
  EXPECT_NE(bins, nullptr);
  for (int k = 0; k <= 2 * m; ++k)
    if (bins[k] != 0.0f) result.nonZero[k - m] = bins[k];
  result.referenceCount = correlogram.referenceCount();
  return result;
}

Result autocorrelate(int m, int l, const std::vector<int>& train, int normalize = 0) {
  return correlate(m, l, train, train, normalize);
}

using Bins = std::map<int, float>;

TEST(SpikeCorrelogram, WorkedExampleCountsSameSegmentPairs) {
  // Segments 0, 0, 1, 2 with L = 10.
  const Result counts = autocorrelate(4, 10, {1, 2, 12, 25});
  EXPECT_EQ(counts.nonZero, (Bins{{-1, 1.0f}, {0, 4.0f}, {1, 1.0f}}));
  EXPECT_EQ(counts.referenceCount, 4);
  const Result rates = autocorrelate(4, 10, {1, 2, 12, 25}, 1);
  EXPECT_EQ(rates.nonZero, (Bins{{-1, 0.25f}, {0, 1.0f}, {1, 0.25f}}));
}

TEST(SpikeCorrelogram, AutocorrelogramCases) {
  struct Case {
    const char* what;
    int m, l;
    std::vector<int> train;
    Bins expected;
    int referenceCount;
  };
  const Case cases[] = {
      {"one spike", 8, 100, {42}, {{0, 1.0f}}, 1},
      {"coincident spikes pair all ways", 8, 100, {3, 3, 3}, {{0, 9.0f}}, 3},
      {"neighbours at lag M in other segments", 8, 8, {0, 8, 16}, {{0, 3.0f}}, 3},
      {"segment 0 spans both signs", 10, 10, {-15, -5, 5, 15},
       {{-10, 1.0f}, {0, 4.0f}, {10, 1.0f}}, 4},
      {"lags of exactly M count", 4, 100, {10, 14}, {{-4, 1.0f}, {0, 2.0f}, {4, 1.0f}}, 2},
      {"lags beyond M are not counted", 4, 100, {10, 15}, {{0, 2.0f}}, 2},
      // Unsorted: the scans for 5 and 6 stop at 100, so 5->6 and 6->6 are lost.
      {"unsorted scan stops at a later target", 10, 200, {5, 100, 6}, {{0, 2.0f}, {-1, 1.0f}}, 3},
      {"unsorted scan stops before reaching itself", 10, 200, {100, 5}, {{0, 1.0f}}, 2},
      // Unsorted across segments: segment 0 forms two runs, counted apart.
      {"unsorted runs of one segment are separate", 4, 10, {1, 12, 2}, {{0, 3.0f}}, 3},
      {"first spike outside segment 0", 4, 10, {31, 33, 45}, {{-2, 1.0f}, {0, 3.0f}, {2, 1.0f}}, 3},
      {"negative segments", 4, 10, {-25, -23, -5}, {{-2, 1.0f}, {0, 3.0f}, {2, 1.0f}}, 3},
  };
  for (const Case& c : cases) {
    const Result r = autocorrelate(c.m, c.l, c.train);
    EXPECT_EQ(r.nonZero, c.expected) << c.what;
    EXPECT_EQ(r.referenceCount, c.referenceCount) << c.what;
  }
}

TEST(SpikeCorrelogram, CrossCorrelogramCases) {
  struct Case {
    const char* what;
    std::vector<int> a, b;
    Bins expected;
    int referenceCount;
  };
  // M = 4, L = 10 throughout.
  const Case cases[] = {
      {"a reference without a partner segment is no reference", {1, 11, 21}, {2, 22}, {{1, 2.0f}}, 2},
      {"runs of segment 0 pair after B moved on", {1, 2}, {3, 15}, {{1, 1.0f}, {2, 1.0f}}, 2},
      {"a near target in the next segment does not pair", {8}, {9, 11, 25}, {{1, 1.0f}}, 1},
      {"no common segment", {1, 2}, {13, 15}, {}, 0},
      {"targets before the reference count as negative lags", {5}, {1, 2, 9}, {{-4, 1.0f}, {-3, 1.0f}, {4, 1.0f}}, 1},
  };
  for (const Case& c : cases) {
    const Result r = correlate(4, 10, c.a, c.b);
    EXPECT_EQ(r.nonZero, c.expected) << c.what;
    EXPECT_EQ(r.referenceCount, c.referenceCount) << c.what;
  }
  // Without a common segment normalisation is skipped and the bins stay 0.
  EXPECT_TRUE(correlate(4, 10, {1, 2}, {13, 15}, 1).nonZero.empty());
}

TEST(SpikeCorrelogram, NormalisationOnlyForOne) {
  for (int normalize : {0, 2, -1}) {
    EXPECT_EQ(autocorrelate(4, 10, {1, 2, 12, 25}, normalize).nonZero,
              (Bins{{-1, 1.0f}, {0, 4.0f}, {1, 1.0f}}))
        << normalize;
  }
}

TEST(SpikeCorrelogram, InvalidInputMarksEveryBin) {
  const int train[2] = {1, 2};
  int error = -1;
  SpikeCorrelogram correlogram(4, 10, error);
  ASSERT_EQ(error, 0);
  struct Case {
    const int* a;
    int countA;
    const int* b;
    int countB;
  };
  const Case cases[] = {{train, 0, train, 2}, {train, 2, train, 0}, {nullptr, 2, train, 2},
                        {train, 2, nullptr, 2}, {train, -1, train, 2}};
  for (const Case& c : cases) {
    for (int normalize : {0, 1}) {
      correlogram.accumulate(c.a, c.countA, c.b, c.countB, normalize);
      for (int k = 0; k <= 8; ++k) EXPECT_EQ(correlogram.bins()[k], kInvalidBin);
      EXPECT_EQ(correlogram.referenceCount(), 0);
    }
  }
}

TEST(SpikeCorrelogram, EachAccumulationStartsFromZero) {
  int error = -1;
  SpikeCorrelogram correlogram(4, 10, error);
  const int first[3] = {3, 3, 3};
  const int second[2] = {1, 3};
  correlogram.accumulate(first, 3, first, 3, 0);
  correlogram.accumulate(second, 2, second, 2, 0);
  const float* bins = correlogram.bins();
  EXPECT_EQ(bins[4], 2.0f);
  EXPECT_EQ(bins[2], 1.0f);
  EXPECT_EQ(bins[6], 1.0f);
  EXPECT_EQ(correlogram.referenceCount(), 2);
}

// One correlogram through a run of accumulations that list their lags and
// that do not (transforms, an unsorted run, another train, invalid input):
// each gives a fresh correlogram's bins, so a sparse clear by the list never
// leaves a count behind, and a list, where there is one, names exactly the
// lags d > 0 whose bins are nonzero, each once, with bins M + d and M - d
// alike.
TEST(SpikeCorrelogram, ReusedCorrelogramListsTheLagsItMadeNonzero) {
  std::mt19937 rng(21);
  const auto sortedUniform = [&rng](int count, int low, int high) {
    std::uniform_int_distribution<int> stamp(low, high);
    std::vector<int> t(static_cast<std::size_t>(count));
    for (int& v : t) v = stamp(rng);
    std::sort(t.begin(), t.end());
    return t;
  };
  const int m = 64, l = 3000;
  std::vector<int> unsorted = sortedUniform(300, 0, 2999);
  std::reverse(unsorted.begin() + 10, unsorted.begin() + 40);
  const std::vector<int> sparse = sortedUniform(25, 0, 2999);
  const std::vector<int> other = sortedUniform(30, 0, 2999);
  struct Step {
    const char* what;
    std::vector<int> a, b;  // b empty: a against itself
    bool listed;
  };
  const std::vector<Step> steps = {
      {"sparse, one segment", sparse, {}, true},
      {"coincident stamps", {5, 5, 5, 9, 9, 70, 71}, {}, true},
      {"dense: transforms", sortedUniform(20000, 0, 2999), {}, false},
      {"sparse after transforms", sortedUniform(40, 0, 2999), {}, true},
      {"several segments", sortedUniform(200, -2000, 9000), {}, true},
      {"unsorted run", unsorted, {}, false},
      {"sparse after an unsorted run", sparse, {}, true},
      {"another train", sparse, other, false},
      {"one spike", {1234}, {}, true},
      {"empty: invalid", {}, {}, false},
      {"sparse after invalid bins", sortedUniform(30, 0, 2999), {}, true},
      {"sparse again", sparse, {}, true},
  };
  int error = 0;
  SpikeCorrelogram reused(m, l, error);
  ASSERT_EQ(error, 0);
  const std::size_t bytes = sizeof(float) * static_cast<std::size_t>(2 * m + 1);
  for (const Step& step : steps) {
    const std::vector<int>& b = step.b.empty() ? step.a : step.b;
    const int* a = step.a.empty() ? nullptr : step.a.data();
    const int* bp = step.b.empty() ? a : step.b.data();
    const int na = static_cast<int>(step.a.size());
    const int nb = static_cast<int>(b.size());
    reused.accumulate(a, na, bp, nb, 0);
    SpikeCorrelogram fresh(m, l, error);
    fresh.accumulate(a, na, bp, nb, 0);
    EXPECT_EQ(std::memcmp(reused.bins(), fresh.bins(), bytes), 0) << step.what;
    EXPECT_EQ(reused.referenceCount(), fresh.referenceCount()) << step.what;
    EXPECT_EQ(reused.listedLags() != nullptr, step.listed) << step.what;
    if (reused.listedLags() == nullptr) {
      EXPECT_EQ(reused.listedLagCount(), 0) << step.what;
      continue;
    }
    std::vector<int> listed(reused.listedLags(), reused.listedLags() + reused.listedLagCount());
    std::sort(listed.begin(), listed.end());
    std::vector<int> nonzero;
    const float* bins = reused.bins();
    for (int d = 1; d <= m; ++d) {
      EXPECT_EQ(bins[m + d], bins[m - d]) << step.what << " lag " << d;
      if (bins[m + d] != 0.0f) nonzero.push_back(d);
    }
    EXPECT_EQ(listed, nonzero) << step.what;
  }
}

TEST(SpikeCorrelogram, LagsNearTheIntLimitsNeitherWrapNorEscape) {
  // Both spikes lie in segment 0 of L = INT_MAX; their lag is 2^32 - 4, which
  // a 32-bit difference would wrap to -4 (and its mirror to +4).
  const Result r = autocorrelate(8, INT_MAX, {-2147483646, 2147483646});
  EXPECT_EQ(r.nonZero, (Bins{{0, 2.0f}}));
  // The extreme values themselves, in segments -1 and 1.
  const Result extremes = autocorrelate(8, INT_MAX, {INT_MIN, INT_MAX});
  EXPECT_EQ(extremes.nonZero, (Bins{{0, 2.0f}}));
  const Result cross = correlate(8, INT_MAX, {INT_MAX - 3}, {INT_MAX - 5, INT_MAX - 1});
  EXPECT_EQ(cross.nonZero, (Bins{{-2, 1.0f}, {2, 1.0f}}));
}

TEST(SpikeCorrelogram, BinsStopGrowingAtTwoToThe24) {
  // 4097 coincident spikes give 4097^2 > 2^24 increments of one bin.
  const std::vector<int> train(4097, 50);
  const Result r = autocorrelate(8, 100, train);
  EXPECT_EQ(r.nonZero.at(0), 16777216.0f);
}

TEST(SpikeCorrelogram, WindowTest) {
  struct Case {
    int m, l, valid;
  };
  const Case cases[] = {{8, 8, 1},       {8, 7, 0},         {0, 10, 0},
                        {8, 0, 0},       {65536, 65536, 1}, {-8, -4, 1},
                        {8, -4, 0},      {INT_MAX, INT_MAX, 1}};
  for (const Case& c : cases)
    EXPECT_EQ(SpikeCorrelogram::isValidWindow(c.m, c.l), c.valid) << c.m << "," << c.l;
}

TEST(SpikeCorrelogram, InvalidWindowHoldsNoBinsAndStaysUsable) {
  const int train[2] = {1, 2};
  for (auto window : {std::pair<int, int>{8, 7}, {0, 10}, {-8, -4}}) {
    int error = 0;
    SpikeCorrelogram correlogram(window.first, window.second, error);
    EXPECT_EQ(error, 1);
    EXPECT_EQ(correlogram.bins(), nullptr);
    correlogram.accumulate(train, 2, train, 2, 1);
    EXPECT_EQ(correlogram.bins(), nullptr);
    EXPECT_EQ(correlogram.referenceCount(), 0);
  }
}

// A train against itself takes a shorter way through sorted runs; its bins
// and reference count equal those of the train against a copy of itself,
// which takes the general scan: sorted and unsorted trains, duplicates,
// several segments, lags at the window's edge, and counts past 2^24.
TEST(SpikeCorrelogram, TrainAgainstItselfMatchesTrainAgainstACopy) {
  std::mt19937 rng(55);
  std::vector<std::vector<int>> trains;
  for (int size : {1, 2, 5, 40, 300}) {
    std::uniform_int_distribution<int> stamp(-50, 3000);
    std::vector<int> t(static_cast<size_t>(size));
    for (int& v : t) v = stamp(rng);
    trains.push_back(t);  // unsorted
    std::sort(t.begin(), t.end());
    trains.push_back(t);  // sorted, duplicates likely
  }
  trains.push_back({0, 64, 128, 129, 129, 200, 1000, 1064, 1065});  // lags of exactly M
  std::vector<int> sortedThenNot = trains.back();
  std::swap(sortedThenNot[6], sortedThenNot[8]);  // the second segment unsorted
  trains.push_back(sortedThenNot);
  for (const std::vector<int>& train : trains) {
    for (int l : {1000, 3000}) {
      const int m = 64;
      int error = 0;
      SpikeCorrelogram self(m, l, error), copy(m, l, error);
      const std::vector<int> duplicate = train;
      const int n = static_cast<int>(train.size());
      self.accumulate(train.data(), n, train.data(), n, 0);
      copy.accumulate(train.data(), n, duplicate.data(), n, 0);
      EXPECT_EQ(std::memcmp(self.bins(), copy.bins(), sizeof(float) * (2 * m + 1)), 0)
          << "size " << n << " L " << l;
      EXPECT_EQ(self.referenceCount(), copy.referenceCount());
    }
  }
  const std::vector<int> crowd(4097, 7);
  const std::vector<int> crowdCopy = crowd;
  int error = 0;
  SpikeCorrelogram self(8, 100, error), copy(8, 100, error);
  self.accumulate(crowd.data(), 4097, crowd.data(), 4097, 0);
  copy.accumulate(crowd.data(), 4097, crowdCopy.data(), 4097, 0);
  EXPECT_EQ(std::memcmp(self.bins(), copy.bins(), sizeof(float) * 17), 0);
  EXPECT_EQ(self.bins()[8], 16777216.0f);
}

// Every route gives the same bins, bit for bit, and the same reference
// count: dense and sparse runs, repeated stamps past 2^24 pairs, stamps on
// segment edges and at lags of exactly M, unsorted runs, M as large as L,
// negative stamps, several segments, a window that is no power of two.
TEST(SpikeCorrelogram, EveryRouteCountsTheSame) {
  std::mt19937 rng(8);
  const auto sortedUniform = [&rng](int count, int low, int high) {
    std::uniform_int_distribution<int> stamp(low, high);
    std::vector<int> t(static_cast<std::size_t>(count));
    for (int& v : t) v = stamp(rng);
    std::sort(t.begin(), t.end());
    return t;
  };
  struct Case {
    const char* what;
    int m, l;
    std::vector<int> train;
    bool transformed;  // the transform route takes some run
  };
  std::vector<Case> cases;
  cases.push_back({"dense", 256, 3000, sortedUniform(20000, 0, 2999), true});
  cases.push_back({"sparse", 256, 100000, sortedUniform(60, 0, 99999), true});
  std::vector<int> crowd(4100, 40);
  crowd.push_back(41);
  crowd.push_back(48);
  cases.push_back({"repeated past 2^24", 8, 100, crowd, true});
  cases.push_back({"segment edges", 16, 64,
                   {-63, -63, -47, 0, 15, 16, 16, 47, 63, 64, 64, 80, 127, 128, 191},
                   true});
  std::vector<int> unsorted = sortedUniform(3000, 0, 5999);
  std::swap(unsorted[100], unsorted[2900]);  // segment 0 cut into runs
  std::reverse(unsorted.begin() + 2000, unsorted.begin() + 2100);
  cases.push_back({"unsorted", 64, 3000, unsorted, true});
  cases.push_back({"M equals L", 4096, 4096, sortedUniform(5000, -4095, 12000), true});
  cases.push_back({"several segments", 32, 500, sortedUniform(8000, -2000, 20000), true});
  cases.push_back({"no power of two", 100, 1000, sortedUniform(2000, 0, 3999), false});
  cases.push_back({"extremes", 8, INT_MAX,
                   {INT_MIN + 1, INT_MIN + 1, INT_MIN + 9, -1, 0, 0, 8, INT_MAX - 8, INT_MAX - 1},
                   true});
  for (const Case& c : cases) {
    const int n = static_cast<int>(c.train.size());
    const std::size_t bytes = sizeof(float) * static_cast<std::size_t>(2 * c.m + 1);
    for (int normalize : {0, 1}) {
      int error = 0;
      SpikeCorrelogram pairs(c.m, c.l, error);
      ASSERT_EQ(error, 0) << c.what;
      pairs.setRoute(CountingRoute::kPairs);
      pairs.accumulate(c.train.data(), n, c.train.data(), n, normalize);
      EXPECT_EQ(pairs.transformedRuns(), 0) << c.what;
      for (CountingRoute route : {CountingRoute::kTransform, CountingRoute::kChoose}) {
        SpikeCorrelogram other(c.m, c.l, error);
        other.setRoute(route);
        // Twice, so that kept storage starts the second accumulation afresh.
        for (int time = 0; time < 2; ++time) {
          other.accumulate(c.train.data(), n, c.train.data(), n, normalize);
          EXPECT_EQ(std::memcmp(pairs.bins(), other.bins(), bytes), 0)
              << c.what << " route " << static_cast<int>(route) << " normalize " << normalize;
          EXPECT_EQ(pairs.referenceCount(), other.referenceCount()) << c.what;
        }
        if (route == CountingRoute::kTransform) {
          EXPECT_EQ(other.transformedRuns() > 0, c.transformed) << c.what;
        }
      }
    }
  }
}

// The cheaper route by the estimate: pair by pair for a sparse run, by
// transforms for a dense one.
TEST(SpikeCorrelogram, ChoiceFollowsTheWork) {
  const std::vector<int> sparse = {10, 500, 1400, 2200};
  const std::vector<int> dense(30000, 77);
  int error = 0;
  SpikeCorrelogram correlogram(256, 3000, error);
  correlogram.accumulate(sparse.data(), 4, sparse.data(), 4, 0);
  EXPECT_EQ(correlogram.transformedRuns(), 0);
  correlogram.accumulate(dense.data(), 30000, dense.data(), 30000, 0);
  EXPECT_EQ(correlogram.transformedRuns(), 1);
  EXPECT_EQ(correlogram.bins()[256], 16777216.0f);
}

// At the break-even, where a run's pairs first outweigh two blocks of
// transforms: n coincident spikes are visited n (n + 1) / 2 times, one block
// of M = 8 (N = 16) weighs 2 * 16 * 4 = 128 visits and each spike 6, so the
// transforms take the run from n = 29 (435 > 256 + 174) and not at n = 28
// (406 <= 424). The shortcut that leaves short runs unmeasured must agree
// with the measured rule there, and the bins are the scan's either way.
TEST(SpikeCorrelogram, ChoiceAtTheBreakEvenFollowsTheRule) {
  for (int n : {27, 28, 29, 30}) {
    const std::vector<int> crowd(static_cast<std::size_t>(n), 3);
    int error = 0;
    SpikeCorrelogram chosen(8, 100, error);
    SpikeCorrelogram pairs(8, 100, error);
    pairs.setRoute(CountingRoute::kPairs);
    chosen.accumulate(crowd.data(), n, crowd.data(), n, 0);
    pairs.accumulate(crowd.data(), n, crowd.data(), n, 0);
    EXPECT_EQ(chosen.transformedRuns(), n >= 29 ? 1 : 0) << n << " spikes";
    EXPECT_EQ(std::memcmp(chosen.bins(), pairs.bins(), sizeof(float) * 17), 0) << n;
  }
}

namespace check {

struct Questions {
  std::int64_t asked = 0;
  std::int64_t stopAt = -1;  // the question answered no (-1: none)
};

bool ask(void* context) {
  Questions& q = *static_cast<Questions*>(context);
  return q.asked++ != q.stopAt;
}

}  // namespace check

// Inside one accumulation the check is asked about every kWorkBetweenChecks
// units of work on either route, and its "no" ends the accumulation with
// every bin invalid.
TEST(SpikeCorrelogram, CheckIsAskedWithinOneAccumulationAndCanStop) {
  // Pair by pair: 3000 coincident spikes, 3000 * 3001 / 2 targets read.
  const std::vector<int> crowd(3000, 5);
  // By transforms: stamps in 4096 blocks of M = 1024.
  std::vector<int> spread;
  for (int s = 0; s < (1 << 22); s += 512) spread.push_back(s);
  struct Case {
    const std::vector<int>* train;
    CountingRoute route;
    std::int64_t leastQuestions;
  };
  const Case cases[] = {
      {&crowd, CountingRoute::kPairs, 3000LL * 3001 / 2 / kWorkBetweenChecks},
      {&spread, CountingRoute::kTransform, 4096LL * 2048 * 11 / kWorkBetweenChecks}};
  for (const Case& c : cases) {
    const int n = static_cast<int>(c.train->size());
    const int m = c.train == &crowd ? 8 : 1024;
    const int l = c.train == &crowd ? 100 : (1 << 22);
    ASSERT_GE(c.leastQuestions, 1);
    int error = 0;
    SpikeCorrelogram plain(m, l, error);
    plain.setRoute(c.route);
    plain.accumulate(c.train->data(), n, c.train->data(), n, 0);
    for (std::int64_t stopAt : {std::int64_t{-1}, std::int64_t{0}}) {
      check::Questions questions;
      questions.stopAt = stopAt;
      SpikeCorrelogram correlogram(m, l, error);
      correlogram.setRoute(c.route);
      const bool finished = correlogram.accumulate(c.train->data(), n, c.train->data(), n, 0,
                                                   {check::ask, &questions});
      EXPECT_EQ(correlogram.checksAsked(), questions.asked);
      if (stopAt < 0) {
        EXPECT_TRUE(finished);
        EXPECT_GE(questions.asked, c.leastQuestions);
        EXPECT_EQ(std::memcmp(correlogram.bins(), plain.bins(), sizeof(float) * (2 * m + 1)), 0);
      } else {
        EXPECT_FALSE(finished);
        EXPECT_EQ(questions.asked, 1);
        EXPECT_EQ(correlogram.referenceCount(), 0);
        for (int k = 0; k <= 2 * m; ++k) ASSERT_EQ(correlogram.bins()[k], kInvalidBin);
      }
    }
  }
}

}  // namespace
}  // namespace vantorel
