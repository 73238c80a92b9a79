#include "scoring/peak_bounds.h"

#include <cmath>

namespace vantorel {

Status findPeakBounds(const float* values, int n, int centre, float angle,
                      float scale, int& left, int& right) {
  if (values == nullptr || centre <= 0 || centre >= n - 1) return kFailure;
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
    return (static_cast<double>(values[i + 1]) - static_cast<double>(values[i])) * s;
  };
  auto falling = [&](int i) {
    return (static_cast<double>(values[i]) - static_cast<double>(values[i - 1])) * s;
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
