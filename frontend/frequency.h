// The oscillation frequency as every front end returns it, clamped into the
// band the caller asked for. Header-only; the core does not use it.
#pragma once

namespace vantorel {

// A value not >= Fmin (NaN included) becomes Fmin; then a value above Fmax
// becomes Fmax. An unset -1 thus reads Fmin.
inline float clampFrequency(float frequency, float Fmin, float Fmax) {
  if (!(frequency >= Fmin)) frequency = Fmin;
  if (frequency > Fmax) frequency = Fmax;
  return frequency;
}

}  // namespace vantorel
