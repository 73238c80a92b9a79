#include "scoring/peak_bounds.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace vantorel {
namespace {

struct Bounds {
  int left, right;
  bool operator==(const Bounds& o) const { return left == o.left && right == o.right; }
};
std::ostream& operator<<(std::ostream& os, const Bounds& b) {
  return os << "[" << b.left << ", " << b.right << "]";
}

Bounds bounds(const std::vector<float>& v, int centre, float scale, float angle = 10.0f) {
  Bounds b{-99, -99};
  EXPECT_EQ(findPeakBounds(v.data(), static_cast<int>(v.size()), centre, angle, scale,
                           b.left, b.right),
            0);
  return b;
}

TEST(FindPeakBounds, WorkedExample) {
  const std::vector<float> v = {2, 2, 2, 2, 5, 9, 10, 9, 5, 2, 2, 2, 2};
  EXPECT_EQ(bounds(v, 6, 1.3f), (Bounds{2, 10}));
}

TEST(FindPeakBounds, Shapes) {
  struct Case {
    const char* what;
    std::vector<float> values;
    int centre;
    float scale;
    Bounds expected;
  };
  const float nan = std::nanf("");
  const Case cases[] = {
      {"flat", {4, 4, 4, 4, 4, 4, 4}, 3, 1.0f, {0, 5}},
      {"rising everywhere", {0, 1, 2, 3, 4, 5, 6}, 3, 1.0f, {0, 5}},
      {"falling everywhere", {6, 5, 4, 3, 2, 1, 0}, 3, 1.0f, {0, 5}},
      {"scale zero flattens every slope", {0, 9, 1, 7, 2, 8, 3}, 3, 0.0f, {0, 5}},
      {"centre next to the right limit", {0, 1, 5, 9, 2, 1}, 4, 1.0f, {0, 4}},
      {"gentle flanks stop both walks", {0, 0.05f, 0.1f, 1, 0.1f, 0.05f, 0}, 3, 1.0f, {1, 5}},
      // A NaN slope goes on off the top on the left and down the flank on
      // the right, and stops the other two walks.
      {"NaN on both flanks", {0, nan, 1, 2, 3, 2, nan, 0, 0}, 4, 1.0f, {1, 7}},
      {"NaN next to the top", {0, 0, 0, 1, nan, 0, 0}, 3, 1.0f, {1, 5}},
  };
  for (const Case& c : cases) EXPECT_EQ(bounds(c.values, c.centre, c.scale), c.expected) << c.what;
}

TEST(FindPeakBounds, LeftWalkUsesTheThresholdRoundedToFloat) {
  // 3 * scale lies strictly between float(tan 10 deg) and tan 10 deg.
  const float scale = 0.058775659650564194f;
  const double slope = 3.0 * scale;
  ASSERT_GT(slope, double(static_cast<float>(std::tan(10.0 * 0.017453292519943295))));
  ASSERT_LT(slope, std::tan(10.0 * 0.017453292519943295));
  // The segment from the centre rises by 3: steeper than the float threshold,
  // so the walk leaves the top at once and stops at the foot, bin 2.
  EXPECT_EQ(bounds({5, 5, 5, 0, 3, 3, 3}, 3, scale).left, 2);
}

TEST(FindPeakBounds, RightWalkUsesTheUnroundedThreshold) {
  const float scale = 0.058775659650564194f;
  // The fall by 3 is not steeper than -tan 10 deg unrounded: it is still the
  // top, and the walk goes on to the right limit n - 2.
  EXPECT_EQ(bounds({0, 0, 0, 3, 0, 0, 0, 0, 0}, 3, scale).right, 7);
}

TEST(FindPeakBounds, RefusedArgumentsWriteNothing) {
  const std::vector<float> v = {1, 2, 3, 2, 1};
  struct Case {
    const float* values;
    int n, centre;
  };
  const Case cases[] = {{v.data(), 5, 0}, {v.data(), 5, 4}, {v.data(), 5, -1},
                        {v.data(), 2, 1}, {v.data(), 0, 0}, {nullptr, 5, 2}};
  for (const Case& c : cases) {
    int left = -7, right = -7;
    EXPECT_EQ(findPeakBounds(c.values, c.n, c.centre, 10.0f, 1.0f, left, right), -1);
    EXPECT_EQ(left, -7);
    EXPECT_EQ(right, -7);
  }
}

}  // namespace
}  // namespace vantorel
