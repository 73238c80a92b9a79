// Spike trains and correlograms as they cross the scoring interfaces.
#pragma once

#include <vector>

namespace vantorel {

// One trial's spike time stamps in sampling units. A trial without spikes
// has count 0 and no array. A trial set crosses the estimator's interface as
// two parallel arrays of T entries: the time-stamp pointers and the counts.
struct SpikeTrain {
  const int* timeStamps = nullptr;
  int count = 0;
};

// 2M+1 bins; bin k holds the pairs (or the rate of pairs) whose lag, target
// time stamp minus reference time stamp, is k - M sampling units.
using Correlogram = std::vector<float>;

}  // namespace vantorel
