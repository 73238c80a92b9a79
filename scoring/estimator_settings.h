// The estimator's settings before it reads a trial: the band, the
// correlogram's half-width M and the trial length it needs, and why a set of
// settings is refused.
#pragma once

#include "signal/common.h"

namespace vantorel {

// Largest correlogram half-width M that compute accepts (2^20 lags a side:
// 100 kHz time stamps at a band from 0.3 Hz). A wider window would need
// hundreds of megabytes and hours of smoothing, so it is refused instead.
constexpr int kMaxHalfWidth = 1 << 20;

// Base-2 logarithm as ln(x) / ln(2), in double.
double log2Of(double x);

// The half-width M that the estimator uses for a band starting at Fmin, at
// the rate it works with (samplingRate() of an estimator built for it): the
// smallest power of two not below X = max(fs / 4, 3 fs / Fmin), at least 8.
// Returns -1 when X is not a positive finite number or M would exceed
// kMaxHalfWidth. A compute also needs trialLength >= M.
Status halfWidthFor(float samplingRate, float Fmin, int& halfWidth);

// How the half-width M follows from the settings.
enum class WindowRule {
  // The method's: from the band alone (halfWidthFor).
  kBand,
  // The longest window the trials allow (windowForTrials), never shorter
  // than the band's.
  kTrials,
};

// The share of the trial length that the trials' window reaches: the lags
// beyond it hold too few pairs, once divided by the overlap envelope, to
// add more than noise.
constexpr double kTrialWindowShare = 0.97;

// The window of WindowRule::kTrials for trials of trialLength samples and
// the band's half-width floorHalfWidth: the largest length not above
// kTrialWindowShare of the trial whose only prime factors are 2, 3 and 5
// (so that the spectrum's 2M-point transform stays fast), and floorHalfWidth
// when that is shorter (or the trials are shorter than it: they are then
// refused by the trial-length check); at most kMaxHalfWidth.
int windowForTrials(int floorHalfWidth, int trialLength);

// Why a compute returned -1, with the numbers a message needs.
enum class EstimatorError {
  kNone = 0,
  kNoTrials,                // trialCount <= 0
  kTrialLengthNotPositive,  // trialLength <= 0
  kMissingArrays,           // trains or spikeCounts null
  kBandRefused,             // not 0 < Fmin < Fmax <= fs / 2
  kWindowTooWide,           // M cannot be formed or exceeds kMaxHalfWidth
  kTrialShorterThanWindow,  // trialLength < M
  kOutOfMemory,
  kStopped,                 // the progress hook asked to stop
};

struct EstimatorFailure {
  EstimatorError error = EstimatorError::kNone;
  float samplingRate = 0.0f;  // Hz, the rate the estimator works at
  float Fmin = 0.0f;          // Hz, as given
  float Fmax = 0.0f;
  int trialLength = 0;  // sampling units, as given
  int halfWidth = 0;    // M, when it was formed (kTrialShorterThanWindow)
};

// The checks compute makes before it reads a trial, in its order: the
// trial length is positive, the band, the window, the trial length against
// the band's window (halfWidthFor; failure.halfWidth holds it). Writes M to
// halfWidth when the window can be formed: the band's, or with
// WindowRule::kTrials and trials that fit it, windowForTrials. Pass INT_MAX
// as trialLength to check only the band and the window (M is then the
// band's).
EstimatorFailure checkEstimatorSettings(float samplingRate, float Fmin,
                                        float Fmax, int trialLength,
                                        int& halfWidth,
                                        WindowRule rule = WindowRule::kBand);

// The smallest Fmin, in Hz, whose window fits in maxHalfWidth sampling
// units at samplingRate, nudged up to a value with four significant
// digits that compute accepts; or -1 when no Fmin fits, because even
// fs / 4 needs a wider window.
double smallestFittingFmin(float samplingRate, int maxHalfWidth);

// The shortest trial, in sampling units, that any accepted band fits at
// samplingRate: the window of the band's highest possible Fmin.
int shortestTrialLength(float samplingRate);

}  // namespace vantorel
