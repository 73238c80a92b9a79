// Base of the central peak of a smoothed correlogram.
#pragma once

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

}  // namespace vantorel
