// How sure a neuron's score and frequency are: the leave-one-trial-out
// jackknife of the averaged correlogram's score and frequency.
//
// For each of the n trials that enter the average (centre bin positive, the
// estimator's rule), the average of the other n - 1 is formed exactly as the
// estimator forms its average (the trials' correlograms, overlap-corrected
// when asked, summed in float in trial order, then the rate over n - 1
// trials) and scored. A leave-one-out value is therefore the score (and
// frequency) an estimator gives the same trials without trial i, bit for
// bit. Over the n values theta_(-i), with their mean theta_bar,
//   SE = sqrt((n - 1) / n * sum_i (theta_(-i) - theta_bar)^2)
// (sums in double, in trial order) and the 95 % interval is
// theta -/+ 1.96 SE around the value theta of all n trials. With fewer than
// 3 trials there is no interval.
//
// The frequency is the spectrum bin of the band's largest magnitude, on a
// grid of fs / (2M) Hz (frequencyStep). When no single trial moves the peak
// to another bin, every leave-one-out frequency is the same, SE is 0 and the
// interval is the one frequency: the frequency is then known to its bin, no
// better than half a step either side, and not exactly. A frequency interval
// narrower than a step says only that; one of several steps says that the
// peak moves between bins as trials are left out. The frequency jumps
// rather than drifts: a single trial whose absence moves the peak by D Hz
// gives an SE of about D whatever n, so a weak rhythm's interval can run
// past the band or below 0. Neither interval is clamped (nor the score's at
// 0): they are the jackknife's, for a reader to judge.
//
// The score steps too: the flattened stretch's bounds are whole bins, and
// when leaving out some trials moves a bound by one bin the score moves by
// a step s (about 1 % at 1 ms bins). With a share p of the leave-one-out
// averages on the other bound, SE is about s sqrt(n p (1 - p)), which grows
// with n instead of shrinking: on a 10 Hz neuron of 400 trials at 1 ms bins
// (159 of the 400 averages one bin narrower, s = 0.52 on 44.8) SE is 5.2
// while every leave-one-out score lies within 44.68 .. 45.42. leftOutMin and
// leftOutMax show that case: a spread far inside theta -/+ SE means the
// interval measures a bound's step, not the trials' scatter.
//
// The method: the left-out trials are taken in blocks of B (sumsPerPass) in
// trial order; one pass over the trials forms a block's B sums at once. It
// sums the trials before the block's first left-out trial once, copies that
// prefix into the B sums, and then adds every later trial to each sum but
// the one that leaves it out, each trial counted once per pass. No trial's
// correlogram is kept: a pass recounts the trials it reads, so the memory is
// B sums, a correlogram, its corrected copy and a scorer a worker (of
// 2M + 1 floats each) and two floats a trial, and the time about n^2 / 2
// additions of a correlogram plus n^2 / B recounts and n + 1 scorings. Each
// leave-one-out sum is the same float sum whatever B, so neither B nor the
// threads (which take blocks from a work queue, each block writing only its
// own trials' values) change a bit.
#pragma once

#include <limits>
#include <vector>

#include "scoring/estimator_settings.h"
#include "scoring/oscillation_score_estimator.h"
#include "scoring/progress.h"
#include "signal/common.h"

namespace vantorel {

// Trials that must enter the average for an interval to be formed.
constexpr int kJackknifeMinimumTrials = 3;
// The normal quantile of a two-sided 95 % interval.
constexpr double kJackknifeQuantile = 1.96;
// The most leave-one-out sums one pass forms when B is chosen, and the
// memory their sums may take on one worker.
constexpr int kJackknifeMaxSumsPerPass = 64;
constexpr long long kJackknifePassBytes = 8ll << 20;

enum class JackknifeError {
  kNone = 0,        // the interval was formed
  kNotAsked,        // no jackknife was run (a result's initial state)
  kRefused,         // the estimator refuses these trials or this band (failure)
  kInvalidOptions,  // a negative thread count or sumsPerPass
  kTooFewTrials,    // fewer than kJackknifeMinimumTrials entered the average
  kNotScored,       // the average of all trials, or of all but one, has no score
  kOutOfMemory,
  kStopped,         // the progress hook asked to stop
};

// One quantity's interval; NaN where it was not formed.
struct JackknifeInterval {
  // theta, the value of all trials (-1 when the average was not scored).
  float value = kUnsetValue;
  float standardError = std::numeric_limits<float>::quiet_NaN();
  float low = std::numeric_limits<float>::quiet_NaN();   // theta - 1.96 SE
  float high = std::numeric_limits<float>::quiet_NaN();  // theta + 1.96 SE
  // The smallest and largest leave-one-out value.
  float leftOutMin = std::numeric_limits<float>::quiet_NaN();
  float leftOutMax = std::numeric_limits<float>::quiet_NaN();
};

struct TrialJackknife {
  JackknifeError error = JackknifeError::kNotAsked;
  // Why the estimator would refuse, for kRefused.
  EstimatorFailure failure;
  // n: the trials that entered the average, each left out once.
  int trials = 0;
  // The frequency grid, fs / (2M) Hz; 0 before M is formed.
  double frequencyStep = 0.0;
  JackknifeInterval score;
  JackknifeInterval frequency;  // Hz, the frequencies as the scorer gives them
  // Per trial: the score and frequency of the average without it; -1 for a
  // trial that does not enter the average, and for one whose leave-one-out
  // average has no score. Empty when no leave-one-out value was formed.
  std::vector<float> leftOutScores;
  std::vector<float> leftOutFrequencies;
};

// threadCount, overlapCorrection and plateau as the estimator reads them
// (options.scoreTrials is not read); sumsPerPass is B, 0 to choose it: the
// left-out trials spread over four blocks a worker, at most
// kJackknifeMaxSumsPerPass and at most kJackknifePassBytes of sums.
struct JackknifeSettings {
  EstimatorOptions options;
  int sumsPerPass = 0;
};

// The jackknife of trialCount trials (trains[i] with spikeCounts[i] time
// stamps) of trialLength samples at samplingRate Hz (a rate that is not
// positive is the estimator's default), band Fmin .. Fmax Hz. The trials,
// the band and the trial length are checked as the estimator checks them.
// `progress` is asked on the calling thread before each trial it counts:
// (i, trialCount) while every trial is counted once, then (trialCount + d,
// trialCount + n) in the passes, d the leave-one-out sums of the blocks
// handed out before; a "no" stops every worker.
// Returns 0 with the interval formed (out.error kNone); -1 with out.error
// otherwise (the values of all trials and n are kept for kTooFewTrials and
// kNotScored).
Status trialJackknife(const int* const* trains, const int* spikeCounts,
                      int trialCount, int trialLength, float samplingRate,
                      float Fmin, float Fmax, const JackknifeSettings& settings,
                      const ProgressHook& progress, TrialJackknife& out);

}  // namespace vantorel
