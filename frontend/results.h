// How every front end hands the estimator's results to its user.
// Header-only; the core does not use it.
#pragma once

#include <cstddef>

namespace vantorel {

// The oscillation frequency clamped into the band the caller asked for: a
// value not >= Fmin (NaN included) becomes Fmin; then a value above Fmax
// becomes Fmax. An unset -1 thus reads Fmin.
inline float clampFrequency(float frequency, float Fmin, float Fmax) {
  if (!(frequency >= Fmin)) frequency = Fmin;
  if (frequency > Fmax) frequency = Fmax;
  return frequency;
}

// Writes n values widened exactly to double into target, in index order, or
// n zeros when source is null (the estimator holds no such array).
inline void widenInto(const float* source, std::size_t n, double* target) {
  for (std::size_t i = 0; i < n; ++i)
    target[i] = source != nullptr ? static_cast<double>(source[i]) : 0.0;
}

}  // namespace vantorel
