// How the estimator's results are handed back to the host, without the host.
#pragma once

#include <cstddef>

#include "frontend/results.h"

namespace vantorel {

// The number of results a call returns: four, or fewer when the caller asks
// for fewer (nlhs), but always one, the host's room for an answer.
constexpr int kResultCount = 4;
int resultSlots(int nlhs);

// The frequency and the arrays are returned by the rules every front end
// shares (clampFrequency, widenInto).

// True when the score, widened to double, is above -1: the outcome line
// then reports success; -1, anything below, or NaN report problems.
bool scoresComputed(float score);

}  // namespace vantorel
