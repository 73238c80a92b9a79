// What an estimator reads when it holds no results.
#pragma once

#include "scoring/oscillation_score_estimator.h"
#include "scoring/trial_set.h"

namespace vantorel {
namespace testing {

// Every accessor at its empty value: a new, reset or failed estimator.
inline bool isEmpty(const OscillationScoreEstimator& e) {
  return e.score() == kUnsetValue && e.confidence() == 0.0f && e.frequency() == kUnsetValue &&
         e.halfWidth() == -1 && e.binCount() == -1 && e.averagedCorrelogram() == nullptr &&
         e.flattenedCorrelogram() == nullptr && e.spectrum() == nullptr &&
         e.variation() == kInitialVariation;
}

// compute on a whole trial set.
inline Status run(OscillationScoreEstimator& e, const TrialSet& set, int length, float fmin,
                  float fmax) {
  return e.compute(set.trains(), set.counts(), set.count(), length, fmin, fmax);
}

}  // namespace testing
}  // namespace vantorel
