// What the estimator says to a user: why a compute was refused, and the
// warnings its results carry. Text is kept here once; every front end
// prints these.
#pragma once

#include <cstddef>

#include "scoring/estimator_settings.h"
#include "scoring/oscillation_score_estimator.h"

namespace vantorel {

// Writes the one-line message of a failure (no trailing newline) into
// buffer, truncated to capacity; returns buffer. Empty for kNone.
const char* estimatorMessage(const EstimatorFailure& failure, char* buffer,
                             std::size_t capacity);

// The message of a failure of an estimator that scored trials binned from
// stamps at samplingRate in bins of binSamples samples (binSeconds s each),
// the trial being trialLength samples: a trial too short for the window is
// said in those samples and in seconds, with the shortest trial that fits
// in both, since the estimator's own message counts bins the caller never
// typed. Any other failure reads as estimatorMessage gives it.
const char* binnedEstimatorMessage(const EstimatorFailure& failure,
                                   float samplingRate, int trialLength,
                                   double binSeconds, double binSamples,
                                   char* buffer, std::size_t capacity);

// Warnings a compute's results carry, each a flag.
enum EstimatorWarning : unsigned {
  kNoWarning = 0,
  // The central peak's removal covered most of the window: what is left is
  // the trials' overlap envelope, not a rhythm.
  kWarnEnvelopeFlattened = 1u << 0,
  // Fewer spikes than a score can rest on.
  kWarnFewSpikes = 1u << 1,
  // The band's largest magnitude sits on a band edge with a larger
  // magnitude beyond it (EstimatorDiagnostics::bandEdge): the score reads a
  // rhythm outside the band.
  kWarnBandEdge = 1u << 2,
  // Stamps at or past the trial length (EstimatorDiagnostics::stampsPastEnd):
  // their pairs were counted all the same, which a trial length too short
  // for them or stamps in another unit explain.
  kWarnStampsPastEnd = 1u << 3,
  // The central peak is still there after its removal
  // (EstimatorDiagnostics::peakRemainsRatio above kPeakRemainsWarningRatio):
  // the walk stopped at its top, and the spectrum holds the lag-0 bump.
  kWarnPeakRemains = 1u << 4,
  // The rhythm keeps one phase from trial to trial
  // (EstimatorDiagnostics::trialPhaseLocking at least
  // kTrialLockingWarningRatio and kTrialLockingWarningShare of the trials):
  // it is locked to the trials' start, as a stimulus response is, which
  // only surrogates that keep the trial-locked rate (burst-jitter) keep.
  kWarnLockedToTrials = 1u << 5,
};

// Every warning flag, in the order front ends report them. A new warning
// goes here (with its text in estimatorWarningMessage) and reaches every
// front end.
inline constexpr unsigned kAllEstimatorWarnings[] = {
    kWarnEnvelopeFlattened, kWarnFewSpikes, kWarnBandEdge, kWarnPeakRemains,
    kWarnLockedToTrials, kWarnStampsPastEnd};

// The flattened fraction above which kWarnEnvelopeFlattened is raised.
constexpr double kEnvelopeWarningFraction = 0.8;
// The ratio above which kWarnPeakRemains is raised. On simulated neurons a
// walk that reached the peak's base leaves 0.1 to 1.7, one that stopped at
// the top (20 to 30 kHz stamps) 8.6 to 55.
constexpr double kPeakRemainsWarningRatio = 3.0;
// The phase locking from which kWarnLockedToTrials is raised: both a value
// that trials of independent phases reach about once in e^10 (their
// locking is near an exponential of mean 1) and a quarter of the most that
// the trials allow, so that a small locked part of a rhythm that mostly
// runs free says nothing.
constexpr double kTrialLockingWarningRatio = 10.0;
constexpr double kTrialLockingWarningShare = 0.25;
// The spike total below which kWarnFewSpikes is raised.
constexpr long long kFewSpikesWarningCount = 100;

// What a band-edge warning proposes, worked out from the diagnostics' rate,
// band and trial length.
struct BandEdgeRemedy {
  // Lower edge: the lowest Fmin these trials allow (smallestFittingFmin with
  // the trial length), when it is below both Fmin and the frequency beyond
  // the edge; -1 otherwise.
  double lowerFmin = -1.0;
  // Lower edge without such an Fmin: an Fmin just below the frequency beyond
  // the edge (rounded down to two significant digits) and the trial length,
  // in sampling units at the diagnostics' rate, that its window needs; -1
  // each when not needed, and -1 as the length when no window fits.
  double neededFmin = -1.0;
  int neededTrialLength = -1;
  // Upper edge: whether Fmax lies below fs / 2 and so can be raised.
  bool canRaiseFmax = false;
};

// The remedy for the diagnostics' band edge; all unset for kNone.
BandEdgeRemedy bandEdgeRemedy(const EstimatorDiagnostics& diagnostics);

// The warnings that hold for a compute's diagnostics.
unsigned estimatorWarnings(const EstimatorDiagnostics& diagnostics);

// Writes the one-line text of one warning flag (no trailing newline) into
// buffer, truncated to capacity; returns buffer.
const char* estimatorWarningMessage(unsigned warning,
                                    const EstimatorDiagnostics& diagnostics,
                                    char* buffer, std::size_t capacity);

}  // namespace vantorel
