/*
 * Adapts a plain float array to the callable walk; the pointer's null test travels along as a
 * flag.
 */
#include "scoring/peak_bounds.h"

namespace vantorel {

Status findPeakBounds(const float* values, int n, int centre, float angle,
                      float scale, int& left, int& right) {
  return findPeakBoundsOf([values](int i) { return values[i]; },
                          values != nullptr, n, centre, angle, scale, left,
                          right);
}

}  // namespace vantorel
