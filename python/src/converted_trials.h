// Time stamps of any real numeric type turned into the sorted int trains
// that the estimator takes, refusing what does not fit (the rule is
// convert/time_stamps.h, shared with the MEX entry).
#pragma once

#include <climits>
#include <cstddef>
#include <vector>

#include "frontend/time_stamps.h"

namespace vantorel {
namespace python {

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
    const StampError error = convertTimeStamps(
        count,
        [values, stride](std::size_t j) {
          return values[static_cast<std::ptrdiff_t>(j) * stride];
        },
        stamps.data(), badIndex);
    if (error != StampError::kNone) return error;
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
