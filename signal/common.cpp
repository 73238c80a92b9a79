/*
 * Rounds a float to an int, settling NaN and out-of-range values before the cast, which is
 * undefined for them.
 */
#include "signal/common.h"

#include <climits>
#include <cmath>

namespace vantorel {

int roundToInt(float value) {
  if (std::isnan(value)) return 0;
  const double rounded = std::nearbyint(static_cast<double>(value));
  if (rounded >= 2147483647.0) return INT_MAX;
  if (rounded <= -2147483648.0) return INT_MIN;
  return static_cast<int>(rounded);
}

}  // namespace vantorel
