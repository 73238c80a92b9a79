/*
 * Scores a neuron, checks its settings or tests it against surrogates in either of two forms,
 * where the classic one passes the stamps straight on and the robust one bins them first. Scoring
 * and testing share one robust path: precheck at the stamps' rate, then binning, then the
 * estimator or the surrogate test at the binned rate with two options forced. The settings check
 * walks the same stages without reading a stamp. A refusal at one stage ends the call, and the
 * result records the error with its details, from which the message functions later build the
 * text. The name functions read the same table of forms, so its rows decide what is parsed and
 * listed.
 */
#include "scoring/score_form.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <new>

#include "scoring/correlogram_scorer.h"
#include "scoring/estimator_messages.h"
#include "scoring/estimator_settings.h"
#include "scoring/name_list.h"

namespace vantorel {

const char* scoreFormName(ScoreForm form) {
  for (const ScoreFormInfo& info : kScoreForms)
    if (info.form == form) return info.name;
  return "unknown";
}

// The match is exact and case-sensitive. Null is refused first because strcmp needs a valid
// string.
Status parseScoreForm(const char* name, ScoreForm& form) {
  if (name == nullptr) return kFailure;
  for (const ScoreFormInfo& info : kScoreForms) {
    if (std::strcmp(name, info.name) == 0) {
      form = info.form;
      return kSuccess;
    }
  }
  return kFailure;
}

const char* scoreFormList(char* buffer, std::size_t capacity) {
  // The lambda hands over names by table index, so a new row in kScoreForms appears in the list,
  // in table order, with no change here.
  return quotedNameList(
      sizeof kScoreForms / sizeof kScoreForms[0],
      [](std::size_t i) { return kScoreForms[i].name; }, buffer, capacity);
}

namespace {

// The bin fields keep FormRate's defaults, 0 s and 1 sample, because one sampling unit here is one
// stamp sample. A NaN rate fails the comparison too and so also becomes the default.
FormRate classicRate(float samplingRate, int trialLength) {
  FormRate rate;
  rate.form = ScoreForm::kClassic;
  // As the estimator stores it: a rate that is not positive becomes the
  // default.
  rate.rate = samplingRate > 0.0f ? samplingRate : kDefaultSamplingRate;
  rate.trialLength = trialLength;
  return rate;
}

// Call this after a binning that succeeded, since it copies the Binning as it stands. At 30000 Hz
// with 0.001 s bins, binSamples is 30 and the rate 1000 Hz.
FormRate robustRate(const Binning& binning) {
  FormRate rate;
  rate.form = ScoreForm::kRobust;
  rate.binSeconds = binning.binSeconds;
  rate.binSamples = binning.binSamples;
  rate.rate = binning.rate;
  rate.trialLength = binning.trialLength;
  return rate;
}

// The refusals the robust form makes before it bins, as the estimator at
// samplingRate would make them: the argument test, then the band.
EstimatorFailure precheck(const int* const* trains, const int* counts,
                          int trialCount, int trialLength, float samplingRate,
                          float Fmin, float Fmax) {
  EstimatorFailure failure;
  // The settings are stored before any test, so a refusal carries the values a message may need to
  // quote.
  failure.samplingRate = samplingRate;
  failure.Fmin = Fmin;
  failure.Fmax = Fmax;
  failure.trialLength = trialLength;
  // The first test that fails decides the error. With no trials and null arrays together, the
  // answer is kNoTrials.
  if (trialCount <= 0)
    failure.error = EstimatorError::kNoTrials;
  else if (trialLength <= 0)
    failure.error = EstimatorError::kTrialLengthNotPositive;
  else if (trains == nullptr || counts == nullptr)
    failure.error = EstimatorError::kMissingArrays;
  else if (!isAcceptedBand(samplingRate, Fmin, Fmax))
    failure.error = EstimatorError::kBandRefused;
  return failure;
}

}  // namespace

FormCheck checkFormSettings(float samplingRate, float Fmin, float Fmax,
                            int trialLength, const FormSettings& form,
                            int& halfWidth) {
  FormCheck checked;
  if (form.form != ScoreForm::kRobust) {
    checked.failure = checkEstimatorSettings(samplingRate, Fmin, Fmax,
                                             trialLength, halfWidth);
    if (checked.failure.error != EstimatorError::kNone)
      checked.error = FormError::kEstimatorRefused;
    return checked;
  }
  // The band has to pass at the stamps' rate here and again at the binned rate below. A refusal at
  // this point, or by the binning, returns before halfWidth is written.
  if (!isAcceptedBand(samplingRate, Fmin, Fmax)) {
    checked.error = FormError::kEstimatorRefused;
    checked.failure.error = EstimatorError::kBandRefused;
    checked.failure.samplingRate = samplingRate;
    checked.failure.Fmin = Fmin;
    checked.failure.Fmax = Fmax;
    checked.failure.trialLength = trialLength;
    return checked;
  }
  Binning binning;
  checked.binning =
      checkBinning(samplingRate, form.binSeconds, Fmax, trialLength, binning);
  if (checked.binning.error != BinningError::kNone) {
    checked.error = FormError::kBinningRefused;
    return checked;
  }
  // INT_MAX means that no trial length is given, so it has to reach the estimator's check
  // unchanged. Divided into bins of 30 samples it would become about 71.6 million and be taken for
  // a real length.
  const int binnedLength =
      trialLength == INT_MAX ? INT_MAX : binning.trialLength;
  checked.failure = checkEstimatorSettings(binning.rate, Fmin, Fmax,
                                           binnedLength, halfWidth);
  if (checked.failure.error != EstimatorError::kNone)
    checked.error = FormError::kEstimatorRefused;
  return checked;
}

Status scoreInForm(const int* const* trains, const int* counts,
                   int trialCount, int trialLength, float samplingRate,
                   float Fmin, float Fmax, const FormSettings& form,
                   const EstimatorOptions& options,
                   const ProgressHook& progress, FormScore& out) {
  // Each result field is reset first, so a FormScore reused from an earlier neuron keeps no old
  // trials, estimator or interval when this call refuses early.
  out.error = FormError::kNone;
  out.samplingRate = samplingRate;
  out.trialLength = trialLength;
  out.failure = EstimatorFailure();
  out.binning = BinningFailure();
  out.binned.clear();
  out.estimator.reset();
  out.interval = TrialJackknife();
  if (form.form != ScoreForm::kRobust) {
    // The rate is set before the interval is refused, so even that refusal tells the caller which
    // form and rate it concerns. The estimator stays null in that case.
    out.rate = classicRate(samplingRate, trialLength);
    if (form.interval) {
      out.error = FormError::kIntervalRefused;
      return kFailure;
    }
    out.estimator.reset(new OscillationScoreEstimator(samplingRate));
    OscillationScoreEstimator& estimator = *out.estimator;
    if (estimator.setOptions(options) != kSuccess) {
      out.error = FormError::kEstimatorRefused;
      return kFailure;
    }
    estimator.setProgress(progress);
    const Status status = estimator.compute(trains, counts, trialCount,
                                            trialLength, Fmin, Fmax);
    out.failure = estimator.failure();
    if (status != kSuccess) out.error = FormError::kEstimatorRefused;
    return status;
  }

  out.rate = FormRate();
  out.rate.form = ScoreForm::kRobust;
  // These tests run on the raw arguments, so trials or a band refused here cost no binning, and
  // the failure quotes the stamps' own rate and length.
  out.failure = precheck(trains, counts, trialCount, trialLength,
                         samplingRate, Fmin, Fmax);
  if (out.failure.error != EstimatorError::kNone) {
    out.error = FormError::kEstimatorRefused;
    return kFailure;
  }
  Binning binning;
  // The binned trials are written into out rather than a local, so they stay available to the
  // caller beside the estimator computed from them.
  out.binning = binTrials(trains, counts, trialCount, trialLength,
                          samplingRate, form.binSeconds, Fmax, out.binned,
                          binning);
  if (out.binning.error != BinningError::kNone) {
    out.error = FormError::kBinningRefused;
    return kFailure;
  }
  out.rate = robustRate(binning);
  out.estimator.reset(new OscillationScoreEstimator(binning.rate));
  OscillationScoreEstimator& estimator = *out.estimator;
  // A copy is changed, leaving the caller's options alone. The same copy later goes to the
  // interval, so score and interval come from one method; setting an option on the estimator alone
  // would make them differ.
  EstimatorOptions robust = options;
  robust.overlapCorrection = true;
  robust.plateau = PlateauRule::kBeyondBounds;
  if (estimator.setOptions(robust) != kSuccess) {
    out.error = FormError::kEstimatorRefused;
    return kFailure;
  }
  estimator.setProgress(progress);
  const Status status =
      estimator.compute(out.binned.trains(), out.binned.counts(),
                        out.binned.count(), binning.trialLength, Fmin, Fmax);
  out.failure = estimator.failure();
  if (status != kSuccess) {
    out.error = FormError::kEstimatorRefused;
    return status;
  }
  // Without a request, out.interval keeps the default state it was given at the top.
  if (!form.interval) return kSuccess;
  JackknifeSettings jackknife;
  jackknife.options = robust;
  trialJackknife(out.binned.trains(), out.binned.counts(), out.binned.count(),
                 binning.trialLength, binning.rate, Fmin, Fmax, jackknife,
                 progress, out.interval);
  const JackknifeError error = out.interval.error;
  // Just these two errors fail the whole call. Any other interval error still returns success,
  // because the score itself is valid, and the reason stays in out.interval.error.
  if (error == JackknifeError::kStopped ||
      error == JackknifeError::kOutOfMemory) {
    out.error = FormError::kIntervalFailed;
    // The interval's error is translated into an estimator error, so formScoreMessage can word it
    // through the same routines. It replaces the failure copied from the compute that had
    // succeeded.
    out.failure.error = error == JackknifeError::kStopped
                            ? EstimatorError::kStopped
                            : EstimatorError::kOutOfMemory;
    return kFailure;
  }
  return kSuccess;
}

const char* formScoreMessage(const FormScore& score, char* buffer,
                             std::size_t capacity) {
  // A zero capacity leaves no room even for the terminator, so nothing is written. Otherwise the
  // buffer is emptied first, which is what a score without an error returns.
  if (capacity == 0) return buffer;
  buffer[0] = '\0';
  if (score.error == FormError::kBinningRefused)
    return binningMessage(score.binning, buffer, capacity);
  if (score.error == FormError::kEstimatorRefused ||
      score.error == FormError::kIntervalFailed) {
    if (score.rate.form == ScoreForm::kRobust && score.rate.binSamples >= 1.0)
      return binnedEstimatorMessage(score.failure, score.samplingRate,
                                    score.trialLength, score.rate.binSeconds,
                                    score.rate.binSamples, buffer, capacity);
    return estimatorMessage(score.failure, buffer, capacity);
  }
  if (score.error == FormError::kIntervalRefused)
    std::snprintf(buffer, capacity,
                  "The interval over trials is formed in the robust form "
                  "only.");
  return buffer;
}

const char* formFailureMessage(const EstimatorFailure& failure,
                               float samplingRate, int trialLength,
                               const FormSettings& form, char* buffer,
                               std::size_t capacity) {
  if (form.form != ScoreForm::kRobust)
    return estimatorMessage(failure, buffer, capacity);
  // w = fs b, as the binning forms it.
  const double binSamples =
      static_cast<double>(samplingRate) * form.binSeconds;
  return binnedEstimatorMessage(failure, samplingRate, trialLength,
                                form.binSeconds, binSamples, buffer,
                                capacity);
}

Status significanceInForm(const int* const* trains, const int* counts,
                          int trialCount, int trialLength, float samplingRate,
                          float Fmin, float Fmax, const FormSettings& form,
                          const SignificanceSettings& settings,
                          FormSignificance& out) {
  out.binning = BinningFailure();
  // The caller's jitter is stored at once, so the classic form and the early refusals report it as
  // given, in stamp samples.
  out.jitter = settings.jitter;
  if (form.form != ScoreForm::kRobust) {
    out.rate = classicRate(samplingRate, trialLength);
    return surrogateSignificance(trains, counts, trialCount, trialLength,
                                 samplingRate, Fmin, Fmax, settings,
                                 out.result);
  }
  out.rate = FormRate();
  out.rate.form = ScoreForm::kRobust;
  out.result = SignificanceResult();
  const EstimatorFailure refused = precheck(trains, counts, trialCount,
                                            trialLength, samplingRate, Fmin,
                                            Fmax);
  // A refused band is kept apart from the other refusals because its failure holds the rate and
  // band to report. Missing trials, a length that is not positive and null arrays all become
  // kInvalidTrials.
  if (refused.error == EstimatorError::kBandRefused) {
    out.result.error = SignificanceError::kObservedRefused;
    out.result.observedFailure = refused;
    return kFailure;
  }
  if (refused.error != EstimatorError::kNone) {
    out.result.error = SignificanceError::kInvalidTrials;
    return kFailure;
  }
  TrialSet binned;
  Binning binning;
  out.binning = binTrials(trains, counts, trialCount, trialLength,
                          samplingRate, form.binSeconds, Fmax, binned, binning);
  // Bad trials and lack of memory keep their own meaning in the result. The remaining binning
  // errors become kInvalidSettings, with the detail left in out.binning.
  switch (out.binning.error) {
    case BinningError::kNone:
      break;
    case BinningError::kInvalidTrials:
      out.result.error = SignificanceError::kInvalidTrials;
      return kFailure;
    case BinningError::kOutOfMemory:
      out.result.error = SignificanceError::kOutOfMemory;
      return kFailure;
    default:
      out.result.error = SignificanceError::kInvalidSettings;
      return kFailure;
  }
  out.rate = robustRate(binning);
  SignificanceSettings robust = settings;
  robust.overlapCorrection = true;
  robust.plateau = PlateauRule::kBeyondBounds;
  // Kinds that take no jitter keep the caller's number untouched. For the others, with 30 samples
  // a bin, a jitter of 100 samples becomes 3 bins, and one of 20 samples is raised to 1.
  if (surrogateKindNeedsJitter(settings.kind))
    robust.jitter = jitterInBins(settings.jitter, binning.binSamples);
  // This replaces the value stored at the top, so the reported jitter is the one handed to the
  // test, in bins where it was converted.
  out.jitter = robust.jitter;
  return surrogateSignificance(binned.trains(), binned.counts(),
                               binned.count(), binning.trialLength,
                               binning.rate, Fmin, Fmax, robust, out.result);
}

}  // namespace vantorel
