// Trials laid end to end on one time axis: a stamp t belongs to segment
// t / L (truncated toward zero) of the trial length L. The correlogram pairs
// only stamps of one segment, and the surrogates and the trials' phases keep
// each stamp within its own, so the rule lives here once.
#pragma once

#include <algorithm>
#include <climits>
#include <cstdint>

namespace vantorel {

// The segment of a stamp for trials of trialLength (> 0) samples.
inline int segmentOf(int stamp, int trialLength) { return stamp / trialLength; }

// Closed window [first, last] of stamps that a spike at `stamp` may be moved
// to, for trials of trialLength samples (> 0). It is the stretch of the
// stamp's segment on the stamp's side of zero, cut to the int range:
//   stamp >= 0: [s L, s L + L - 1]      (s = segmentOf(stamp); for stamps
//                                          that start at 0, trial k is
//                                          [k L, k L + L - 1])
//   stamp <  0: [s L - L + 1, min(s L, -1)]
// so a moved spike never leaves the segment whose pairs the estimator
// counts, nor crosses zero. A trialLength <= 0 gives [stamp, stamp].
struct StampWindow {
  std::int64_t first;
  std::int64_t last;
};

inline StampWindow jitterWindow(int stamp, int trialLength) {
  if (trialLength <= 0) return StampWindow{stamp, stamp};
  const std::int64_t length = trialLength;
  const std::int64_t base =
      static_cast<std::int64_t>(segmentOf(stamp, trialLength)) * length;
  StampWindow window{};
  if (stamp >= 0) {
    window.first = base;
    window.last = base + length - 1;
  } else {
    window.first = base - length + 1;
    window.last = std::min<std::int64_t>(base, -1);
  }
  window.first = std::max<std::int64_t>(window.first, INT_MIN);
  window.last = std::min<std::int64_t>(window.last, INT_MAX);
  return window;
}

// The end of the run of sorted[begin..count) that lies in `window` (sorted
// in time, sorted[begin] in the window): the first index past it.
inline int runEndInWindow(const int* sorted, int begin, int count,
                          StampWindow window) {
  int end = begin + 1;
  while (end < count && sorted[end] <= window.last) ++end;
  return end;
}

}  // namespace vantorel
