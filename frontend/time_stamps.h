// Time stamps of any real number type turned into the int stamps the
// estimator takes: each value truncated toward zero (12.9 -> 12, -3.7 -> -3)
// and refused, never cast, when it is not finite or its truncation does not
// fit an int; then each trial sorted ascending, as the correlogram's pair
// rules need. The front ends (the MEX entry, the Python module) share this
// rule and report refusals in their own words. Header-only; the core library
// does not use it.
#pragma once

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace vantorel {

enum class StampError {
  kNone = 0,
  kNotFinite,   // NaN or an infinity
  kOutOfRange,  // its truncation lies outside [INT_MIN, INT_MAX]
  kTooMany,     // more than INT_MAX time stamps in one trial
};

// Truncates value toward zero into out. A refused value leaves out as it
// was. Integers are compared by value, so no type's limits get narrowed.
template <typename T>
StampError toTimeStamp(T value, int& out) {
  static_assert(std::is_arithmetic<T>::value, "a real number type");
  if constexpr (std::is_floating_point<T>::value) {
    if (!std::isfinite(value)) return StampError::kNotFinite;
    const T truncated = std::trunc(value);
    // The limits -2^31 and 2^31 are exact in every floating type.
    if (truncated < static_cast<T>(-2147483648.0) ||
        truncated >= static_cast<T>(2147483648.0))
      return StampError::kOutOfRange;
    out = static_cast<int>(truncated);
  } else if constexpr (std::is_signed<T>::value) {
    const std::intmax_t wide = value;
    if (wide < INT_MIN || wide > INT_MAX) return StampError::kOutOfRange;
    out = static_cast<int>(value);
  } else {
    const std::uintmax_t wide = value;
    if (wide > static_cast<std::uintmax_t>(INT_MAX))
      return StampError::kOutOfRange;
    out = static_cast<int>(value);
  }
  return StampError::kNone;
}

// One trial: out[j] = the time stamp of read(j) for j = 0 .. count - 1
// (read returns a value of any real number type), then out[0 .. count)
// sorted ascending. out has room for count ints. Stops at the first value
// refused, with its index in badIndex (out then holds partial work);
// kTooMany, before anything is read, when count exceeds INT_MAX.
template <typename Read>
StampError convertTimeStamps(std::size_t count, Read&& read, int* out,
                             std::size_t& badIndex) {
  badIndex = 0;
  if (count > static_cast<std::size_t>(INT_MAX)) return StampError::kTooMany;
  for (std::size_t j = 0; j < count; ++j) {
    const StampError error = toTimeStamp(read(j), out[j]);
    if (error != StampError::kNone) {
      badIndex = j;
      return error;
    }
  }
  // Spike sorters mostly hand over sorted trains: skip the sort then.
  if (!std::is_sorted(out, out + count)) std::sort(out, out + count);
  return StampError::kNone;
}

// Evidence that time stamps were given in seconds rather than sampling
// units, the commonest mistake with data from other tools: some stamp has a
// fraction and every stamp lies within trialLength / fs of zero (so all of
// them fit in one trial's duration in seconds, either side of an event).
// Fed with every value of every trial.
class SecondsEvidence {
 public:
  template <typename T>
  void add(T value) {
    if constexpr (std::is_floating_point<T>::value) {
      if (!std::isfinite(value)) return;
      if (value != std::trunc(value)) fractional_ = true;
    }
    const double wide = std::fabs(static_cast<double>(value));
    if (!seen_ || wide > largest_) largest_ = wide;
    seen_ = true;
  }
  bool looksLikeSeconds(int trialLength, float samplingRate) const {
    return seen_ && fractional_ && samplingRate > 0.0f &&
           largest_ < static_cast<double>(trialLength) /
                          static_cast<double>(samplingRate);
  }
  // The trial length in seconds that every stamp lies within.
  static double trialSeconds(int trialLength, float samplingRate) {
    return static_cast<double>(trialLength) / static_cast<double>(samplingRate);
  }

 private:
  bool seen_ = false;
  bool fractional_ = false;
  double largest_ = 0.0;
};

}  // namespace vantorel
