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

}  // namespace
}  // namespace vantorel
