// Inputs that a caller can type but should never send: resource limits,
// non-finite and extreme rates and bands, trials with wrong counts or int-limit
// time stamps. Each must end in a clear status, never in an attempt to
// allocate gigabytes, an overflow or a read outside an array.
#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <limits>
#include <vector>

#include "scoring/correlogram_scorer.h"
#include "scoring/oscillation_score_estimator.h"
#include "scoring/spike_correlogram.h"
#include "signal/common.h"
#include "tests/support/estimator_state.h"
#include "tests/support/synthetic_neurons.h"

namespace vantorel {
namespace {

using testing::isEmpty;
using testing::run;

TrialSet fewSpikes(int trials) {
  TrialSet set;
  for (int i = 0; i < trials; ++i) set.append({5, 10, 1000, 1003});
  return set;
}

// The window is sized from fs and Fmin alone, so a high Fmin keeps the
// smoothing kernels short while fs / 4 sets M: these cases are cheap even at
// the largest windows.
TEST(HostileInput, WindowsUpToTheResourceLimitAndBeyond) {
  struct Case {
    const char* what;
    float fs, fmin, fmax;
    int length;
    Status status;
    int halfWidth;
  };
  const float inf = std::numeric_limits<float>::infinity();
  const Case cases[] = {
      {"largest window: fs / 4 = 2^20", 4194304.0f, 1.0e6f, 2.0e6f, 1 << 20, 0, 1 << 20},
      {"one power of two above the limit", 8388608.0f, 1.0e6f, 4.0e6f, 1 << 21, -1, -1},
      {"3 fs / Fmin = 3e6 at 1 GHz", 1.0e9f, 1.0e3f, 1.0e4f, 2000000000, -1, -1},
      {"window beyond the int range", 1.0e9f, 0.01f, 100.0f, INT_MAX, -1, -1},
      {"largest float rate", FLT_MAX, 1.0e30f, 1.0e38f, INT_MAX, -1, -1},
      {"infinite rate", inf, 10.0f, 100.0f, 2000, -1, -1},
      // X = 3 fs / Fmin = 12 at the bottom of the float range: M = 16.
      {"denormal rate and band", 4 * FLT_TRUE_MIN, FLT_TRUE_MIN, 2 * FLT_TRUE_MIN, 1024, 0, 16},
  };
  const TrialSet set = fewSpikes(2);
  for (const Case& c : cases) {
    OscillationScoreEstimator e(c.fs);
    EXPECT_EQ(run(e, set, c.length, c.fmin, c.fmax), c.status) << c.what;
    EXPECT_EQ(e.halfWidth(), c.halfWidth) << c.what;
    if (c.status != 0) {
      EXPECT_TRUE(isEmpty(e)) << c.what;
      continue;
    }
    ASSERT_NE(e.averagedCorrelogram(), nullptr) << c.what;
    for (int k = 0; k < e.binCount(); ++k) {
      const float bin = e.averagedCorrelogram()[k];
      ASSERT_TRUE(std::isfinite(bin) && bin >= 0.0f) << c.what << " bin " << k;
    }
    EXPECT_FALSE(std::isnan(e.score())) << c.what;
  }
}

// Counts that do not match the arrays' contents (zero with an array, negative,
// positive without an array) and unsorted int-limit time stamps: the bad
// trials are marked invalid, never read, and never enter the average.
TEST(HostileInput, TrialsWithWrongCountsStayOutOfTheAverage) {
  const std::vector<int> good1 = {100, 105, 130, 131, 900, 1300};
  const std::vector<int> good2 = {INT_MAX, INT_MIN, 0, -1, 1, INT_MAX - 1, INT_MIN + 1, 7};
  const std::vector<int> junk = {1, 2, 3};
  const std::vector<const int*> pointers = {good1.data(), junk.data(), junk.data(), nullptr,
                                            good2.data(), nullptr};
  const std::vector<int> counts = {static_cast<int>(good1.size()), 0, -3, 5,
                                   static_cast<int>(good2.size()), INT_MIN};
  const std::vector<const int*> goodPointers = {good1.data(), good2.data()};
  const std::vector<int> goodCounts = {static_cast<int>(good1.size()),
                                       static_cast<int>(good2.size())};
  for (int length : {2000, INT_MAX}) {
    OscillationScoreEstimator mixed(1000.0f);
    ASSERT_EQ(mixed.compute(pointers.data(), counts.data(), 6, length, 30.0f, 100.0f), 0);
    OscillationScoreEstimator clean(1000.0f);
    ASSERT_EQ(clean.compute(goodPointers.data(), goodCounts.data(), 2, length, 30.0f, 100.0f),
              0);
    ASSERT_EQ(mixed.binCount(), clean.binCount());
    for (int k = 0; k < mixed.binCount(); ++k)
      ASSERT_EQ(mixed.averagedCorrelogram()[k], clean.averagedCorrelogram()[k])
          << "length " << length << " bin " << k;
    EXPECT_EQ(mixed.score(), clean.score());
    EXPECT_GT(mixed.averagedCorrelogram()[mixed.halfWidth()], 0.0f);
  }
}

// Leaves `value` in freed memory of `count` floats, where the allocator is
// likely to hand it out again, so that reading an array that was never
// written shows up as a result that depends on it.
void leaveInFreedMemory(int count, float value) {
  std::vector<float> scratch(static_cast<std::size_t>(count), value);
  volatile float sink = scratch[static_cast<std::size_t>(count) / 2];
  (void)sink;
}

// At a denormal sampling rate the light smoothing's width, 0.002 fs samples,
// rounds to 0 in single precision and the smoothing is refused. The scoring
// must then fail, not go on with the unwritten smoothed copy: before the fix
// the score depended on what the heap held.
TEST(HostileInput, RefusedSmoothingFailsTheScoring) {
  struct Case {
    const char* what;
    float fs, fmin, fmax;
  };
  const Case cases[] = {
      {"160 steps above 0", 160 * FLT_TRUE_MIN, FLT_TRUE_MIN, 2 * FLT_TRUE_MIN},
      {"4 steps above 0", 4 * FLT_TRUE_MIN, FLT_TRUE_MIN, 2 * FLT_TRUE_MIN},
  };
  const int n = 1025;
  std::vector<float> bins(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i)
    bins[static_cast<std::size_t>(i)] =
        1.0f + 0.5f * static_cast<float>(std::cos(0.3 * i)) + (i == n / 2 ? 20.0f : 0.0f);
  for (const Case& c : cases) {
    ASSERT_EQ(static_cast<float>(static_cast<double>(c.fs) * 0.001 * 2.0), 0.0f) << c.what;
    for (float leftover : {0.0f, 1.0f, -3.5f}) {
      CorrelogramScorer scorer(c.fs);
      leaveInFreedMemory(n, leftover);
      EXPECT_EQ(scorer.compute(bins.data(), n, c.fmin, c.fmax), kUnsetValue)
          << c.what << ", leftover " << leftover;
      EXPECT_EQ(scorer.frequency(), kUnsetValue) << c.what;
      EXPECT_EQ(scorer.flattened(), nullptr) << c.what;
      EXPECT_EQ(scorer.spectrum(), nullptr) << c.what;
    }
    // Every trial and the average fail alike: no score, no confidence.
    OscillationScoreEstimator e(c.fs);
    ASSERT_EQ(run(e, fewSpikes(3), 1024, c.fmin, c.fmax), 0) << c.what;
    EXPECT_EQ(e.score(), kUnsetValue) << c.what;
    EXPECT_EQ(e.confidence(), 0.0f) << c.what;
    EXPECT_EQ(e.spectrum(), nullptr) << c.what;
    EXPECT_EQ(e.flattenedCorrelogram(), nullptr) << c.what;
  }
}

}  // namespace
}  // namespace vantorel
