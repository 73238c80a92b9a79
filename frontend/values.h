// Users' numbers turned into the estimator's: the rate and the band to
// single precision, and the test a sampling rate must pass. Header-only; the
// core does not use it.
#pragma once

#include <cmath>
#include <limits>

namespace vantorel {

// The nearest float to a double, as the IEEE conversion rounds it: overflow
// goes to infinity and NaN stays NaN, without the undefined behaviour of a
// cast of an out-of-range double. The front ends pass what comes out to the
// estimator, whose band test refuses NaN and infinities with its reason.
inline float nearestFloat(double value) {
  constexpr float kLargest = std::numeric_limits<float>::max();
  // Half an ulp above the largest float: from here on, round-to-nearest
  // gives infinity (the tie goes to the even neighbour, infinity).
  constexpr double kOverflow = 0x1.ffffffp+127;
  constexpr float kInfinity = std::numeric_limits<float>::infinity();
  if (std::isnan(value)) return std::numeric_limits<float>::quiet_NaN();
  if (value > static_cast<double>(kLargest))
    return value >= kOverflow ? kInfinity : kLargest;
  if (value < -static_cast<double>(kLargest))
    return value <= -kOverflow ? -kInfinity : -kLargest;
  return static_cast<float>(value);
}

// A sampling rate the front ends accept: positive and finite in single
// precision. The estimator itself stands in 1000 Hz for a rate that is not
// positive, which would give plausible numbers for the wrong rate; a front
// end refuses such a rate instead.
inline bool isUsableSamplingRate(float samplingRate) {
  return samplingRate > 0.0f && std::isfinite(samplingRate);
}

}  // namespace vantorel
