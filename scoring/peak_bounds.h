// Base of the central peak of a smoothed correlogram.
#pragma once

#include <cmath>

#include "signal/common.h"

namespace vantorel {

// Walks outward from `centre`, first off the flat top of the peak and then
// down its flank while the flank is steeper than `angle` degrees, on a plot
// whose vertical axis is stretched by `scale`. Slopes are formed in double:
//   rising  d(i) = (values[i+1] - values[i]) * scale   (left walk)
//   falling e(i) = (values[i] - values[i-1]) * scale   (right walk)
// The left walk compares with tan(angle) rounded to float, the right walk
// with -tan(angle) unrounded. Index limits are tested before slopes. A NaN
// slope lets the left walk off the top and the right walk down the flank go
// on, and stops the other two walks.
//
// Returns -1, writing neither bound, when values is null, centre <= 0 or
// centre >= n - 1. Otherwise writes 0 <= left <= centre <= right <= n - 2
// and returns 0. Reads nothing beyond index n - 2 on the right.
Status findPeakBounds(const float* values, int n, int centre, float angle,
                      float scale, int& left, int& right);

// The same walk over values read through value(i), a callable returning the
// float at i (never called for an index outside 0 .. n - 1), for values
// formed only as the walk reaches them. `present` stands for the null test.
template <class Value>
Status findPeakBoundsOf(Value&& value, bool present, int n, int centre,
                        float angle, float scale, int& left, int& right) {
  if (!present || centre <= 0 || centre >= n - 1) return kFailure;
  left = centre;
  right = centre;

  const double r = static_cast<double>(angle) * 0.017453292519943295;
  double leftThreshold = 0.0;
  double rightThreshold = 0.0;
  if (std::cos(r) != 0.0) {
    const double t = std::tan(r);
    leftThreshold = static_cast<double>(static_cast<float>(t));
    rightThreshold = -t;
  }
  const double s = scale;
  auto rising = [&](int i) {
    return (static_cast<double>(value(i + 1)) - static_cast<double>(value(i))) * s;
  };
  auto falling = [&](int i) {
    return (static_cast<double>(value(i)) - static_cast<double>(value(i - 1))) * s;
  };

  int l = centre;
  double d = rising(l);
  while (l > 0 && !(d > leftThreshold)) d = rising(--l);
  while (l > 0 && d > leftThreshold) d = rising(--l);
  left = l;

  int rr = centre;
  double e = falling(rr);
  while (rr < n - 2 && e >= rightThreshold) e = falling(++rr);
  // The complement of the walk off the top, so that a NaN slope goes on.
  while (rr < n - 2 && !(e >= rightThreshold)) e = falling(++rr);
  right = rr;
  return kSuccess;
}

}  // namespace vantorel
