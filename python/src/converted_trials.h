// Time stamps of any real numeric type turned into the sorted int trains
// that the estimator takes, refusing what does not fit.
#pragma once

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <vector>

namespace vantorel {
namespace python {

enum class StampError {
  kNone = 0,
  kNotFinite,   // NaN or an infinity
  kOutOfRange,  // its truncation lies outside [INT_MIN, INT_MAX]
  kTooMany,     // more than INT_MAX time stamps in one trial
};

// Truncates value toward zero to an int, as the MEX entry converts time
// stamps (12.9 -> 12, -3.7 -> -3). A value whose truncation does not fit an
// int is refused and never cast, so no input reaches undefined behaviour.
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

// The trials of one neuron, owned, in the estimator's two-array form.
class ConvertedTrials {
 public:
  // Converts values[0], values[stride], ... (count values) into one more
  // trial, sorted ascending. On a refusal nothing is added and badIndex
  // names the first offending value. May throw std::bad_alloc.
  template <typename T>
  StampError addTrial(const T* values, std::size_t count, std::ptrdiff_t stride,
                      std::size_t& badIndex) {
    badIndex = 0;
    if (count > static_cast<std::size_t>(INT_MAX)) return StampError::kTooMany;
    std::vector<int> stamps(count);
    for (std::size_t j = 0; j < count; ++j) {
      const T value = values[static_cast<std::ptrdiff_t>(j) * stride];
      const StampError error = toTimeStamp(value, stamps[j]);
      if (error != StampError::kNone) {
        badIndex = j;
        return error;
      }
    }
    if (!std::is_sorted(stamps.begin(), stamps.end()))
      std::sort(stamps.begin(), stamps.end());
    trials_.push_back(std::move(stamps));
    return StampError::kNone;
  }

  std::size_t trialCount() const { return trials_.size(); }

  // Fills the parallel arrays compute takes: one pointer per trial (null for
  // a trial without spikes) and its count. The pointers stay valid while
  // the set lives and gets no more trials.
  void view(std::vector<const int*>& trains, std::vector<int>& counts) const {
    trains.clear();
    counts.clear();
    for (const std::vector<int>& stamps : trials_) {
      trains.push_back(stamps.empty() ? nullptr : stamps.data());
      counts.push_back(static_cast<int>(stamps.size()));
    }
  }

 private:
  std::vector<std::vector<int>> trials_;
};

}  // namespace python
}  // namespace vantorel
