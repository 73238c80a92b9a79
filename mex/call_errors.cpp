/*
 * Turns refusal codes and warning flags into the identifier strings the host raises, and composes
 * two of the texts. A form's refusal is settled here when it concerns the bin size or the
 * interval; otherwise it passes on to the estimator's mapping, so one failure has the same
 * identifier by both routes. Nothing is kept between calls.
 */
#include "mex/call_errors.h"

#include <cstdio>

#include "frontend/time_stamps.h"
#include "scoring/estimator_messages.h"
#include "scoring/worker_plan.h"

namespace vantorel {

const char* conversionErrorId(ConversionCode code) {
  return code == ConversionCode::kOutOfMemory ? kMemoryError : kArgumentError;
}

const char* formErrorId(const FormScore& scoring) {
  switch (scoring.error) {
    case FormError::kBinningRefused:
      return kBinSizeError;
    case FormError::kIntervalRefused:
      return kOptionError;
    case FormError::kIntervalFailed:
      return kMemoryError;
    case FormError::kNone:
    case FormError::kEstimatorRefused:
      break;
  }
  return estimatorErrorId(scoring.failure);
}

const char* estimatorErrorId(const EstimatorFailure& failure) {
  switch (failure.error) {
    case EstimatorError::kBandRefused:
    case EstimatorError::kWindowTooWide:
      return kBandError;
    case EstimatorError::kTrialLengthNotPositive:
    case EstimatorError::kTrialShorterThanWindow:
      return kTrialLengthError;
    case EstimatorError::kOutOfMemory:
      return kMemoryError;
    // An estimator error without a case above counts as a bad argument.
    default:
      return kArgumentError;
  }
}

std::string secondsRefusal(int trialLength, float samplingRate) {
  char line[400];
  std::snprintf(line, sizeof line,
                "The time stamps look like seconds, not sampling units: they "
                "have fractions and all lie within TrialLength / fs = %g s of "
                "0; multiply them by fs.",
                SecondsEvidence::trialSeconds(trialLength, samplingRate));
  return line;
}

std::vector<std::string> callWarningIds(const EstimatorDiagnostics& found,
                                        bool stampsLookLikeSeconds) {
  struct Named {
    unsigned flag;
    const char* id;
  };
  static const Named kIds[] = {
      {kWarnEnvelopeFlattened, "vantorel:envelopeFlattened"},
      {kWarnFewSpikes, "vantorel:fewSpikes"},
      {kWarnBandEdge, "vantorel:bandEdge"},
      {kWarnPeakRemains, "vantorel:peakRemains"},
      {kWarnLockedToTrials, "vantorel:lockedToTrials"},
      {kWarnStampsPastEnd, "vantorel:stampsPastEnd"},
  };
  // Compares the counts only: a new warning needs a row here with its own flag, since the loop
  // below skips a flag without a row silently.
  static_assert(sizeof kIds / sizeof kIds[0] ==
                    sizeof kAllEstimatorWarnings /
                        sizeof kAllEstimatorWarnings[0],
                "every warning has its identifier");
  std::vector<std::string> ids;
  const unsigned flags = estimatorWarnings(found);
  // This array, not kIds, sets the order of the result. HostReport::warnAll pairs identifiers with
  // texts by index, so another order would raise texts under the wrong identifiers.
  for (unsigned flag : kAllEstimatorWarnings) {
    if (!(flags & flag)) continue;
    for (const Named& named : kIds)
      if (named.flag == flag) ids.push_back(named.id);
  }
  if (stampsLookLikeSeconds) ids.push_back(kSecondsError);
  return ids;
}


std::string fewerThreadsWarning(int requested, int halfWidth) {
  // Zero or a negative half-width gives an empty text without asking for a plan.
  if (halfWidth <= 0) return std::string();
  char text[400];
  workerPlanMessage(planWorkersAt(requested, halfWidth), text,
                    sizeof text);
  return text;
}

}  // namespace vantorel
