// The forms a neuron can be scored in, composed once for every front end.
//
// classic: the estimator on the stamps at their own rate, the method as defined.
// robust: the stamps counted in bins (1 ms by default, binned_trials.h),
// then the estimator at the binned rate with the overlap correction on and
// the flattened stretch filled with the light copy's mean beyond its
// bounds (PlateauRule::kBeyondBounds) and the longest window the trials
// allow (WindowRule::kTrials: M the largest 2-3-5-smooth length up to 97 %
// of the trial, never below the band's rule), each trial sorted. The band
// alone sets a window too short for a rhythm's peak to stand out of the
// spectrum's noise once Fmin is above a few Hz. At high sampling rates the strongly smoothed
// correlogram is flat around lag 0 within the noise of its per-bin slope,
// so the central peak's walk can stop within a few bins; counted in bins of
// a millisecond it walks down the flank as at 1 kHz. Stamps of any rate that
// fall in the same bins give the same bits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "scoring/binned_trials.h"
#include "scoring/oscillation_score_estimator.h"
#include "scoring/surrogate_significance.h"
#include "scoring/trial_bootstrap.h"
#include "scoring/trial_set.h"
#include "signal/common.h"

namespace vantorel {

enum class ScoreForm { kClassic, kRobust };

// Every form, once: the name front ends accept and show, in this order,
// and the surrogate kind a front end tests it with when none is asked for.
// The robust form's own test is group-shuffle: it keeps a renewal neuron's
// intervals and its bursts whole, so neither regular firing nor bursts read
// as a rhythm (isi-shuffle breaks bursts up; burst-jitter's reach follows
// the band and missed both ways, docs/calibration.md).
struct ScoreFormInfo {
  ScoreForm form;
  const char* name;
  SurrogateKind defaultKind;
};
inline constexpr ScoreFormInfo kScoreForms[] = {
    {ScoreForm::kClassic, "classic", SurrogateKind::kIsiShuffle},
    {ScoreForm::kRobust, "robust", SurrogateKind::kGroupShuffle},
};

// "classic" or "robust"; "unknown" for a value not in the table.
const char* scoreFormName(ScoreForm form);
// Sets form from its name and returns 0, or returns -1 (form unchanged).
Status parseScoreForm(const char* name, ScoreForm& form);
// The names in single quotes, the last two joined by " or " ('classic' or
// 'robust'), into buffer, truncated to capacity; returns buffer.
const char* scoreFormList(char* buffer, std::size_t capacity);

constexpr double kDefaultBinSeconds = 0.001;

struct FormSettings {
  ScoreForm form = ScoreForm::kClassic;
  // The robust form's bin width b, in seconds; not read by the classic form.
  double binSeconds = kDefaultBinSeconds;
  // The robust form also forms the interval over trials (trial_bootstrap.h)
  // of its score and frequency. The classic form refuses it: at high
  // sampling rates its average sits on the knife edge of the central peak's
  // removal, where leaving out one trial can move the score several-fold,
  // so an interval would measure that edge rather than the neuron (and its
  // window at the stamps' rate, 2^15 lags a side at 30 kHz from 4 Hz, makes
  // the resamples costly); a caller that asks for one is told so rather
  // than given none.
  bool interval = false;
  // The bootstrap's seed: the same seed, the same interval.
  std::uint64_t intervalSeed = kBootstrapDefaultSeed;
};

// The rate a form's results are at: their lags are (k - M) / rate s and
// their frequencies k rate / (2M) Hz.
struct FormRate {
  ScoreForm form = ScoreForm::kClassic;
  // robust: b and w = fs b; classic: 0 and 1.
  double binSeconds = 0.0;
  double binSamples = 1.0;
  float rate = 0.0f;    // Hz: the binned rate, or fs
  int trialLength = 0;  // in sampling units at that rate
};

enum class FormError {
  kNone = 0,
  kEstimatorRefused,  // the estimator's failure (EstimatorFailure)
  kBinningRefused,    // the bin width or the binning (BinningFailure)
  kIntervalRefused,   // an interval asked for in the classic form
  kIntervalFailed,    // the interval's bootstrap stopped or ran out of
                      // memory (failure: kStopped or kOutOfMemory)
};

// One neuron scored in a form.
struct FormScore {
  FormError error = FormError::kNone;
  FormRate rate;
  // The stamps' rate and the trial length in their samples, as given.
  float samplingRate = 0.0f;
  int trialLength = 0;
  // Why it was refused, for kEstimatorRefused and kBinningRefused.
  EstimatorFailure failure;
  BinningFailure binning;
  // The robust form's binned, sorted trials (empty in the classic form).
  TrialSet binned;
  // Made for rate.rate; holds the compute's results (and its failure).
  // Null when the robust form refused before it was made.
  std::unique_ptr<OscillationScoreEstimator> estimator;
  // The interval over trials when form.interval asked for it (its error
  // says why there is none: too few trials, an average without a score);
  // kNotAsked otherwise.
  TrialBootstrap interval;
};

// Scores trialCount trials (trains[i] with counts[i] stamps) of trialLength
// samples at samplingRate Hz, band Fmin .. Fmax Hz, in form.form. classic:
// an estimator for samplingRate with `options` and `progress`, computed on
// the trains as given (the method's own path, bit for bit). robust: the
// estimator's argument test and band test at samplingRate, then the
// binning, then an estimator for the binned rate with `options` but the
// overlap correction on, computed on the binned trials and their length in
// bins, and the plateau beyond the bounds. With form.interval, the robust
// form then runs trialBootstrap on the same binned trials at the binned
// rate with the same options (overlap correction and plateau), the seed
// form.intervalSeed and `progress`; the classic form refuses before any
// work (kIntervalRefused).
// Returns 0 when the estimator's compute returned 0 (and the bootstrap, when
// asked, was neither stopped nor short of memory); -1 with out.error (and
// the failure) otherwise.
Status scoreInForm(const int* const* trains, const int* counts,
                   int trialCount, int trialLength, float samplingRate,
                   float Fmin, float Fmax, const FormSettings& form,
                   const EstimatorOptions& options,
                   const ProgressHook& progress, FormScore& out);

// Why a form's settings were refused before any stamp is read.
struct FormCheck {
  FormError error = FormError::kNone;  // kNone, kEstimatorRefused or
                                       // kBinningRefused
  EstimatorFailure failure;
  BinningFailure binning;
};

// The checks a compute in `form` makes of its settings, in its order, for
// front ends that refuse them before reading a trial. classic:
// checkEstimatorSettings at samplingRate. robust: the band at samplingRate,
// the bin width (checkBinning), then checkEstimatorSettings at the binned
// rate with the trial length in bins and the trials' window
// (WindowRule::kTrials). Pass INT_MAX as trialLength to check only the
// band, the bin and the window. Writes M, at the form's rate, to halfWidth
// when the window can be formed: the one a compute of these trials uses,
// or with INT_MAX the band's (the shortest any trials are given).
FormCheck checkFormSettings(float samplingRate, float Fmin, float Fmax,
                            int trialLength, const FormSettings& form,
                            int& halfWidth);

// The one-line message of a refusal (no newline) into buffer; empty for
// kNone; returns buffer.
const char* formScoreMessage(const FormScore& score, char* buffer,
                             std::size_t capacity);

// The message of an estimator's failure in `form` for stamps at
// samplingRate and trials of trialLength of their samples: in the robust
// form a trial too short for the window is said in those samples and in
// seconds (binnedEstimatorMessage), not in the bins the estimator saw.
const char* formFailureMessage(const EstimatorFailure& failure,
                               float samplingRate, int trialLength,
                               const FormSettings& form, char* buffer,
                               std::size_t capacity);

// The surrogate test of one neuron in a form.
struct FormSignificance {
  FormRate rate;
  // The binning's refusal (error kNone when it binned or did not bin).
  BinningFailure binning;
  // The jitter the surrogates used, in sampling units at rate.rate.
  int jitter = 0;
  SignificanceResult result;
};

// The test in form.form. classic: surrogateSignificance as it is. robust:
// the trials binned (their band tested at samplingRate first), then the
// test on the binned trials at the binned rate with `settings` but the
// overlap correction on, the plateau beyond the bounds, and a jitter J given
// in samples of samplingRate turned into bins (jitterInBins: the largest
// whole number of bins not above J / w, at least 1); burst-jitter takes its
// reach from the band at the binned rate. Returns what surrogateSignificance returns; a refused
// binning returns -1 with result.error = kInvalidSettings and out.binning
// saying why (kInvalidTrials for trials the binning refused), a band
// refused at samplingRate kObservedRefused with result.observedFailure.
Status significanceInForm(const int* const* trains, const int* counts,
                          int trialCount, int trialLength, float samplingRate,
                          float Fmin, float Fmax, const FormSettings& form,
                          const SignificanceSettings& settings,
                          FormSignificance& out);

}  // namespace vantorel
