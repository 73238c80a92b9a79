/*
 * Checks float-to-int rounding at ties and extremes, and pins constants that the scorer tests
 * compare with ==.
 */
#include "signal/common.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>

namespace vantorel {
namespace {

TEST(RoundToInt, HalvesGoToEvenAndExtremesSaturate) {
  struct Case {
    float value;
    int expected;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // 2.5 is exact in float, a true tie, and goes to the even 2; 3.0e9 exceeds INT_MAX (2147483647),
  // so it must clamp.
  const Case cases[] = {
      {0.5f, 0},       {1.5f, 2},         {2.5f, 2},        {-0.5f, 0},
      {-1.5f, -2},     {-2.5f, -2},       {3.4f, 3},        {3.6f, 4},
      {102.5f, 102},   {10.25f, 10},      {nan, 0},         {inf, INT_MAX},
      {-inf, INT_MIN}, {3.0e9f, INT_MAX}, {-3.0e9f, INT_MIN},
  };
  for (const Case& c : cases) EXPECT_EQ(roundToInt(c.value), c.expected) << c.value;
}

// Exact comparison works because a float holds all three whole numbers without rounding.
TEST(Sentinels, HoldTheirValues) {
  EXPECT_EQ(kUnsetValue, -1.0f);
  EXPECT_EQ(kInvalidBin, -1.0e8f);
  EXPECT_EQ(kDefaultSamplingRate, 1000.0f);
}

}  // namespace
}  // namespace vantorel
