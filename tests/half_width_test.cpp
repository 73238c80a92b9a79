// The public half-width rule must be the one compute applies.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "scoring/estimator_settings.h"
#include "scoring/oscillation_score_estimator.h"

namespace vantorel {
namespace {

struct HalfWidthCase {
  float samplingRate;
  float Fmin;
  int expected;
};

class HalfWidthTest : public ::testing::TestWithParam<HalfWidthCase> {};

// X = max(fs / 4, 3 fs / Fmin), M = the smallest power of two not below X.
TEST_P(HalfWidthTest, MatchesTheRuleAndCompute) {
  const HalfWidthCase c = GetParam();
  int m = 0;
  ASSERT_EQ(halfWidthFor(c.samplingRate, c.Fmin, m), kSuccess);
  EXPECT_EQ(m, c.expected);

  // compute sizes its window the same way: one trial of two spikes, a trial
  // length of exactly M (the shortest that fits) and the widest band.
  const int stamps[] = {1, 3};
  const int* trains[] = {stamps};
  const int counts[] = {2};
  OscillationScoreEstimator estimator(c.samplingRate);
  ASSERT_EQ(estimator.compute(trains, counts, 1, m, c.Fmin,
                              c.samplingRate * 0.5f),
            kSuccess);
  EXPECT_EQ(estimator.halfWidth(), m);
  // One sampling unit shorter no longer holds the window.
  EXPECT_EQ(estimator.compute(trains, counts, 1, m - 1, c.Fmin,
                              c.samplingRate * 0.5f),
            kFailure);
}

INSTANTIATE_TEST_SUITE_P(
    Examples, HalfWidthTest,
    ::testing::Values(HalfWidthCase{1000.0f, 4.0f, 1024},   // X = 750
                      HalfWidthCase{1000.0f, 30.0f, 256},   // X = fs / 4
                      HalfWidthCase{1000.0f, 12.0f, 256},   // tie at fs / 4
                      HalfWidthCase{1000.0f, 1.0f, 4096},   // X = 3000
                      HalfWidthCase{1024.0f, 20.0f, 256},   // X exactly 256
                      HalfWidthCase{30000.0f, 4.0f, 32768},  // X = 22500
                      HalfWidthCase{20.0f, 9.0f, 8}),        // X = 6.67 -> 8
    [](const ::testing::TestParamInfo<HalfWidthCase>& info) {
      return "fs" + std::to_string(static_cast<int>(info.param.samplingRate)) +
             "_Fmin" + std::to_string(static_cast<int>(info.param.Fmin)) +
             "_M" + std::to_string(info.param.expected);
    });

TEST(HalfWidthRefusals, NoFiniteWindowOrTooWide) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  int m = 12345;
  EXPECT_EQ(halfWidthFor(1000.0f, 0.0f, m), kFailure);
  EXPECT_EQ(halfWidthFor(1000.0f, nan, m), kFailure);
  // 3 * 100000 / 0.1 = 3e6 > 2^20 lags.
  EXPECT_EQ(halfWidthFor(100000.0f, 0.1f, m), kFailure);
  EXPECT_EQ(m, 12345);
}

}  // namespace
}  // namespace vantorel
