// How the estimator's results are handed back to the host, without the host.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "frontend/results.h"
#include "scoring/estimator_messages.h"
#include "scoring/oscillation_score_estimator.h"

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

// The warnings of a successful compute, in the order Vantorel prints them
// (each after "Warning: "): the core's (estimatorWarnings) and, when the
// time stamps look like seconds, the one that says so. Each text is one
// sentence ending in a full stop, without a newline. trialLength and
// samplingRate are the call's converted arguments. May throw
// std::bad_alloc.
std::vector<std::string> callWarnings(const EstimatorDiagnostics& found,
                                      bool stampsLookLikeSeconds,
                                      int trialLength, float samplingRate);

}  // namespace vantorel
