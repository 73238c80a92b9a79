/*
 * Checks helpers that turn scoring results into output values: a frequency clamp, a slot count
 * held between 1 and 4, a float-to-double copy and a score validity test. The cases sit on and
 * just beside each limit, with NaN and infinities included.
 */
#include "mex/result_conversion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace vantorel {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

TEST(ClampFrequency, BelowFminOrNaNGivesFminAboveFmaxGivesFmax) {
  struct Case {
    float in, out;
  };
  const float lo = 4.0f, hi = 100.0f;
  // NaN fails every ordered comparison, so a clamp made only of plain < and > tests would return
  // it unchanged; here it must become lo.
  const Case cases[] = {
      {-1.0f, lo},  // unset
      {kNaN, lo},
      {3.9f, lo},
      {-kInf, lo},
      {lo, lo},
      {50.5f, 50.5f},
      {hi, hi},
      {100.5f, hi},
      {kInf, hi},
  };
  for (const Case& c : cases) EXPECT_EQ(clampFrequency(c.in, lo, hi), c.out)
      << c.in;
}

TEST(ResultSlots, AtLeastOneAtMostFour) {
  const int expected[][2] = {{-3, 1}, {0, 1}, {1, 1}, {2, 2},
                             {3, 3},  {4, 4}, {5, 4}, {100, 4}};
  for (const auto& e : expected) EXPECT_EQ(resultSlots(e[0]), e[1]) << e[0];
}

TEST(WidenInto, CopiesExactlyOrFillsZeros) {
  const float source[] = {0.1f, -2.5f, 3e38f, kInf};
  double target[4] = {9, 9, 9, 9};
  widenInto(source, 4, target);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(target[i], static_cast<double>(source[i]));
    EXPECT_EQ(static_cast<float>(target[i]), source[i]);
  }
  EXPECT_NE(target[0], 0.1);  // the float's value, not the decimal
  // Fills three of the four elements, so target[3] must keep the infinity written by the first
  // call.
  widenInto(nullptr, 3, target);
  EXPECT_EQ(target[0], 0.0);
  EXPECT_EQ(target[2], 0.0);
  EXPECT_EQ(target[3], static_cast<double>(kInf));  // beyond n: untouched
}

TEST(ScoresComputed, OnlyScoresAboveMinusOne) {
  EXPECT_TRUE(scoresComputed(0.0f));
  EXPECT_TRUE(scoresComputed(12.5f));
  // The closest float above -1: the limit allows no tolerance.
  EXPECT_TRUE(scoresComputed(-0.99999994f));
  EXPECT_TRUE(scoresComputed(kInf));
  EXPECT_FALSE(scoresComputed(-1.0f));
  EXPECT_FALSE(scoresComputed(-1.5f));
  EXPECT_FALSE(scoresComputed(kNaN));
  EXPECT_FALSE(scoresComputed(-kInf));
}

}  // namespace
}  // namespace vantorel
