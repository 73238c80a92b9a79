// How the estimator's results are handed back to the host, without the host.
#pragma once

#include <cstddef>

#include "frontend/frequency.h"

namespace vantorel {

// The number of results a call returns: four, or fewer when the caller asks
// for fewer (nlhs), but always one, the host's room for an answer.
constexpr int kResultCount = 4;
int resultSlots(int nlhs);

// The frequency as returned: clampFrequency, from convert/frequency.h
// (shared with the Python module).

// Writes n values widened exactly to double into target, in index order, or
// n zeros when source is null (the estimator holds no such array).
void widenInto(const float* source, std::size_t n, double* target);

// True when the score, widened to double, is above -1: the outcome line
// then reports success; -1, anything below, or NaN report problems.
bool scoresComputed(float score);

}  // namespace vantorel
