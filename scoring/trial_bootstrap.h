// How sure a neuron's score and frequency are: a percentile bootstrap over
// the trials.
//
// Of the n trials that enter the average (centre bin positive, the
// estimator's rule), each resample draws n with replacement, uniformly, from
// its own seeded stream (draw j of resample b is the index
// floor(n u / 2^64), u = splitmix64(s_b + j), s_b = splitmix64(
// splitmix64(seed) ^ b)), so the draws do not depend on the threads. The resample's average is formed
// as the estimator forms its average (the trials' correlograms,
// overlap-corrected when asked, summed in float in trial order, a trial
// drawn c times added c times, then the rate over n trials) and scored. Of
// the R = kBootstrapResamples scores and frequencies, sorted, the 95 %
// interval runs from the k-th smallest to the k-th largest, k =
// floor(0.025 (R + 1)) (the 5th of 199 each side).
//
// A frequency is a band bin's, so its interval lies within the band. The
// frequency interval is "not determined" (NaN bounds, the reason kept) when
// it is wider than a third of the band, or when it reaches the band's first
// or last bin: the peak then wanders or leans on an edge, and the bounds
// would say more than the trials do. The score's interval is the
// percentile interval of the resampled scores shifted by their bias (the
// score of all trials less their median: a resample's average, some trials
// drawn twice and others left out, is noisier, so its spectrum's mean is
// higher and its score lower), given with the frequency's (NaN with it:
// when the peak wanders, the scores are read off different peaks).
//
// The method: resamples are taken in blocks of B (sumsPerPass); one pass
// over the n trials counts each once and adds it to each of the block's B
// sums as many times as the resample drew it. Memory: B sums, a
// correlogram, its corrected copy and a scorer a worker (2M + 1 floats
// each), and B n draw counts. Time: R / B recounts of the trials, R n
// additions of a correlogram and R + 1 scorings. Neither B nor the threads
// (which take blocks from a work queue, each block writing only its own
// resamples' values) change a bit.
#pragma once

#include <cstdint>
#include <limits>
#include <vector>

#include "scoring/estimator_settings.h"
#include "scoring/oscillation_score_estimator.h"
#include "scoring/progress.h"
#include "signal/common.h"

namespace vantorel {

// Trials that must enter the average for an interval to be formed.
constexpr int kBootstrapMinimumTrials = 3;
// The resamples R, and the share of them that must be scorable.
constexpr int kBootstrapResamples = 199;
constexpr double kBootstrapScorableShare = 0.9;
// The interval's coverage, and the widest frequency interval, as a share of
// the band, that is called determined.
constexpr double kBootstrapCoverage = 0.95;
constexpr double kBootstrapWidestShareOfBand = 1.0 / 3.0;
// The seed when none is given.
constexpr std::uint64_t kBootstrapDefaultSeed = 1;
// The most resamples one pass forms when B is chosen, and the memory their
// sums may take on one worker.
constexpr int kBootstrapMaxSumsPerPass = 64;
constexpr long long kBootstrapPassBytes = 8ll << 20;

enum class BootstrapError {
  kNone = 0,        // the interval was formed (perhaps not determined)
  kNotAsked,        // no bootstrap was run (a result's initial state)
  kRefused,         // the estimator refuses these trials or this band (failure)
  kInvalidOptions,  // a negative thread count or sumsPerPass
  kTooFewTrials,    // fewer than kBootstrapMinimumTrials entered the average
  kNotScored,       // the average of all trials, or too many resamples, unscored
  kOutOfMemory,
  kStopped,         // the progress hook asked to stop
};

// Why a formed frequency interval is not determined.
enum class UndeterminedReason {
  kNone = 0,
  kWiderThanBand,  // wider than kBootstrapWidestShareOfBand of the band
  kAtBandEdge,     // reaches the band's first or last bin
};

// One quantity's interval; NaN bounds where it was not formed or is not
// determined.
struct BootstrapInterval {
  // The value of all trials (-1 when the average was not scored).
  float value = kUnsetValue;
  float low = std::numeric_limits<float>::quiet_NaN();
  float high = std::numeric_limits<float>::quiet_NaN();
};

struct TrialBootstrap {
  BootstrapError error = BootstrapError::kNotAsked;
  // Why the estimator would refuse, for kRefused.
  EstimatorFailure failure;
  // n: the trials that entered the average.
  int trials = 0;
  // R, and the resamples whose average was scored.
  int resamples = 0;
  int scorable = 0;
  // The frequency grid, fs / (2M) Hz; 0 before M is formed.
  double frequencyStep = 0.0;
  BootstrapInterval score;
  BootstrapInterval frequency;  // Hz, the frequencies as the scorer gives them
  // kNone when the frequency's bounds are given; why they are NaN
  // otherwise (the score's bounds are NaN then too). The bounds as
  // found are kept in foundLow .. foundHigh.
  UndeterminedReason undetermined = UndeterminedReason::kNone;
  float foundLow = std::numeric_limits<float>::quiet_NaN();
  float foundHigh = std::numeric_limits<float>::quiet_NaN();
  // Each resample's score and frequency, in resample order; -1 for one
  // whose average has no score. Empty when none was formed.
  std::vector<float> resampledScores;
  std::vector<float> resampledFrequencies;
};

// threadCount, overlapCorrection, plateau and countingRoute as the
// estimator reads them (options.scoreTrials is not read); sumsPerPass is B,
// 0 to choose it: the resamples spread over four blocks a worker, at most
// kBootstrapMaxSumsPerPass and at most kBootstrapPassBytes of sums.
struct BootstrapSettings {
  EstimatorOptions options;
  int sumsPerPass = 0;
  std::uint64_t seed = kBootstrapDefaultSeed;
  int resamples = kBootstrapResamples;
};

// The bootstrap of trialCount trials (trains[i] with spikeCounts[i] time
// stamps) of trialLength samples at samplingRate Hz (a rate that is not
// positive is the estimator's default), band Fmin .. Fmax Hz. The trials,
// the band and the trial length are checked as the estimator checks them.
// `progress` is asked on the calling thread before each trial it counts:
// (i, trialCount) while every trial is counted once, then (trialCount + d,
// trialCount + R) in the passes, d the resamples of the blocks handed out
// before; a "no" stops every worker.
// Returns 0 with the interval formed (out.error kNone, out.undetermined
// saying whether its bounds are given); -1 with out.error otherwise.
Status trialBootstrap(const int* const* trains, const int* spikeCounts,
                      int trialCount, int trialLength, float samplingRate,
                      float Fmin, float Fmax, const BootstrapSettings& settings,
                      const ProgressHook& progress, TrialBootstrap& out);

}  // namespace vantorel
