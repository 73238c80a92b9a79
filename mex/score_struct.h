// The score struct of the quiet entry points: what VantorelScore returns,
// and what VantorelSignificance's name-value form starts its own struct
// with, so that one call gives a table row with every field of the score.
// Needs the host's mex.h, so only the entry points include it.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "frontend/results.h"
#include "mex/argument_conversion.h"
#include "mex/call_errors.h"
#include "mex/result_conversion.h"
#include "mex/version_text.h"
#include "mex.h"
#include "scoring/band_edge.h"
#include "scoring/correlogram_scorer.h"
#include "scoring/estimator_messages.h"
#include "scoring/oscillation_score_estimator.h"
#include "scoring/score_form.h"

namespace vantorel {

// The score struct's fields, in the order VantorelScore's help lists them.
inline const char* const kScoreFieldNames[] = {
    "score",       "confidence",  "frequency",         "spectrum",
    "averaged",    "flattened",   "frequencies",       "lags",
    "peakBounds",  "flattenedFraction", "trialScores", "warnings",
    "warningIds",  "scored",      "reason",      "form",              "binSize",
    "rate",        "bandBins",    "bandPeakBin",       "bandPeakIsLocal",
    "spectrumPeakFrequency",      "spectrumPeakMagnitude",
    "peakBoundsSeconds",          "bandEdge",          "bandEdgeFrequency",
    "stampsPastEnd",              "version"};
constexpr int kScoreFieldCount =
    static_cast<int>(sizeof kScoreFieldNames / sizeof kScoreFieldNames[0]);
enum ScoreField {
  kScore, kConfidence, kFrequency, kSpectrum, kAveraged, kFlattened,
  kFrequencies, kLags, kPeakBounds, kFlattenedFraction, kTrialScores,
  kWarnings, kWarningIds, kScored, kReason, kForm, kBinSize, kRate, kBandBins,
  kBandPeakBin, kBandPeakIsLocal, kSpectrumPeakFrequency,
  kSpectrumPeakMagnitude, kPeakBoundsSeconds, kBandEdge, kBandEdgeFrequency,
  kStampsPastEnd, kVersion
};

// The names of the forms, in the core's order, as 'form' takes them.
inline const char* const kFormNames[] = {kScoreForms[0].name,
                                         kScoreForms[1].name};
static_assert(sizeof kFormNames / sizeof kFormNames[0] ==
                  sizeof kScoreForms / sizeof kScoreForms[0],
              "every form has its name here");
constexpr std::size_t kFormCount = sizeof kFormNames / sizeof kFormNames[0];

// What a score answer holds before it becomes fields: the results of a
// compute, or none with the reason.
struct ScoreAnswer {
  bool computed = false;
  bool scored = false;
  std::string reason;
  std::vector<std::string> warnings;
  // The identifier each warning is raised with (call_errors.h), in order.
  std::vector<std::string> warningIds;
};

inline mxArray* emptyArray() { return mxCreateDoubleMatrix(0, 0, mxREAL); }

inline mxArray* rowOf(const double* values, std::size_t n) {
  mxArray* array = mxCreateDoubleMatrix(1, static_cast<mwSize>(n), mxREAL);
  if (array != nullptr && n > 0)
    std::memcpy(mxGetPr(array), values, n * sizeof(double));
  return array;
}

inline mxArray* widenedRow(const float* values, std::size_t n) {
  mxArray* array = mxCreateDoubleMatrix(1, static_cast<mwSize>(n), mxREAL);
  if (array != nullptr) widenInto(values, n, mxGetPr(array));
  return array;
}

// A 1 x n cell of char rows; null when the host gives no storage.
inline mxArray* textCell(const std::vector<std::string>& lines) {
  mxArray* cell = mxCreateCellMatrix(1, static_cast<mwSize>(lines.size()));
  if (cell == nullptr) return nullptr;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    mxArray* text = mxCreateString(lines[i].c_str());
    if (text == nullptr) {
      mxDestroyArray(cell);
      return nullptr;
    }
    mxSetCell(cell, static_cast<mwIndex>(i), text);
  }
  return cell;
}

// A bin index of the core as the host counts it (from 1), or [] for none.
inline mxArray* binIndex(int bin) {
  return bin >= 0 ? mxCreateDoubleScalar(static_cast<double>(bin) + 1.0)
                  : emptyArray();
}

// The average's spectrum as the diagnostics describe it, bins counted from
// 1 as the host indexes the arrays.
inline void fillScoreDiagnostics(mxArray* values[],
                                 const EstimatorDiagnostics& found) {
  const double nan = mxGetNaN();
  if (found.bandPeakBin >= 0) {
    const double bins[2] = {static_cast<double>(found.bandLow) + 1.0,
                            static_cast<double>(found.bandHigh) + 1.0};
    values[kBandBins] = rowOf(bins, 2);
  } else {
    values[kBandBins] = emptyArray();
  }
  values[kBandPeakBin] = binIndex(found.bandPeakBin);
  values[kBandPeakIsLocal] = mxCreateLogicalScalar(found.bandPeakIsLocal);
  values[kSpectrumPeakFrequency] = mxCreateDoubleScalar(
      found.spectrumPeakBin >= 0 ? found.spectrumPeakHz : nan);
  values[kSpectrumPeakMagnitude] = mxCreateDoubleScalar(
      found.spectrumPeakBin >= 0
          ? static_cast<double>(found.spectrumPeakMagnitude)
          : nan);
  if (found.peakLeft >= 0) {
    const double seconds[2] = {found.peakLeftSeconds, found.peakRightSeconds};
    values[kPeakBoundsSeconds] = rowOf(seconds, 2);
  } else {
    values[kPeakBoundsSeconds] = emptyArray();
  }
  values[kBandEdge] = mxCreateString(bandEdgeName(found.bandEdge));
  values[kBandEdgeFrequency] = mxCreateDoubleScalar(
      found.bandEdge != BandEdge::kNone ? found.bandEdgeHz : nan);
  values[kStampsPastEnd] =
      mxCreateDoubleScalar(static_cast<double>(found.stampsPastEnd));
}

// The results of a computed answer. The frequency is NaN when the average
// was not scored: the estimator's unset -1, clamped, would read Fmin, a
// number that is no measurement (Vantorel keeps returning it).
inline void fillScoreResults(mxArray* values[], const ScoreAnswer& answer,
                             const OscillationScoreEstimator& estimator,
                             const CallArguments& call, bool withArrays) {
  values[kScore] = mxCreateDoubleScalar(static_cast<double>(estimator.score()));
  values[kConfidence] =
      mxCreateDoubleScalar(static_cast<double>(estimator.confidence()));
  values[kFrequency] = mxCreateDoubleScalar(
      answer.scored ? static_cast<double>(clampFrequency(
                          estimator.frequency(), call.Fmin, call.Fmax))
                    : mxGetNaN());
  const EstimatorDiagnostics& found = estimator.diagnostics();
  values[kFlattenedFraction] = mxCreateDoubleScalar(found.flattenedFraction);
  values[kTrialScores] =
      widenedRow(found.trialScores.data(), found.trialScores.size());
  if (found.peakLeft >= 0) {
    const double bounds[2] = {static_cast<double>(found.peakLeft) + 1.0,
                              static_cast<double>(found.peakRight) + 1.0};
    values[kPeakBounds] = rowOf(bounds, 2);
  } else {
    values[kPeakBounds] = emptyArray();
  }
  const std::size_t m = static_cast<std::size_t>(estimator.halfWidth());
  if (!withArrays) {
    for (int f : {kSpectrum, kAveraged, kFlattened, kFrequencies, kLags})
      values[f] = emptyArray();
    return;
  }
  values[kSpectrum] = widenedRow(estimator.spectrum(), m);
  values[kAveraged] = widenedRow(estimator.averagedCorrelogram(), 2 * m + 1);
  values[kFlattened] = widenedRow(estimator.flattenedCorrelogram(), 2 * m + 1);
  // As the Python package gives them: k fs / (2M) Hz and (k - M) / fs s,
  // fs the rate scored at (the binned rate in the robust form).
  const double fs = static_cast<double>(estimator.samplingRate());
  values[kFrequencies] = mxCreateDoubleMatrix(1, static_cast<mwSize>(m), mxREAL);
  if (values[kFrequencies] != nullptr) {
    double* hz = mxGetPr(values[kFrequencies]);
    for (std::size_t k = 0; k < m; ++k)
      hz[k] = static_cast<double>(k) * fs / static_cast<double>(2 * m);
  }
  values[kLags] =
      mxCreateDoubleMatrix(1, static_cast<mwSize>(2 * m + 1), mxREAL);
  if (values[kLags] != nullptr) {
    double* seconds = mxGetPr(values[kLags]);
    for (std::size_t k = 0; k < 2 * m + 1; ++k)
      seconds[k] = (static_cast<double>(k) - static_cast<double>(m)) / fs;
  }
}

// Makes the kScoreFieldCount values of an answer into values[0 ..
// kScoreFieldCount); a value the host could not make is left null (structOf
// then gives no struct and destroys the others). estimator and call are
// read only when the answer was computed; form is the form asked for, rate
// what it scored at.
inline void scoreFieldValues(const ScoreAnswer& answer,
                             const OscillationScoreEstimator* estimator,
                             const CallArguments& call, bool withArrays,
                             const FormSettings& form, const FormRate& rate,
                             mxArray* values[]) {
  const double nan = mxGetNaN();
  const bool robust = form.form == ScoreForm::kRobust;
  values[kScored] = mxCreateLogicalScalar(answer.scored);
  values[kReason] = mxCreateString(answer.reason.c_str());
  values[kWarnings] = textCell(answer.warnings);
  values[kWarningIds] = textCell(answer.warningIds);
  values[kForm] = mxCreateString(scoreFormName(form.form));
  values[kVersion] = mxCreateString(VANTOREL_VERSION_TEXT);
  values[kBinSize] =
      robust ? mxCreateDoubleScalar(form.binSeconds) : emptyArray();
  if (!answer.computed || estimator == nullptr) {
    for (int f : {kScore, kConfidence, kFrequency, kFlattenedFraction, kRate,
                  kSpectrumPeakFrequency, kSpectrumPeakMagnitude,
                  kBandEdgeFrequency, kStampsPastEnd})
      values[f] = mxCreateDoubleScalar(nan);
    for (int f : {kSpectrum, kAveraged, kFlattened, kFrequencies, kLags,
                  kPeakBounds, kTrialScores, kBandBins, kBandPeakBin,
                  kPeakBoundsSeconds})
      values[f] = emptyArray();
    values[kBandPeakIsLocal] = mxCreateLogicalScalar(false);
    values[kBandEdge] = mxCreateString(bandEdgeName(BandEdge::kNone));
    return;
  }
  values[kRate] = mxCreateDoubleScalar(static_cast<double>(rate.rate));
  fillScoreDiagnostics(values, estimator->diagnostics());
  fillScoreResults(values, answer, *estimator, call, withArrays);
}

// The text of a conversion refusal, without its newline.
inline std::string conversionRefusal(const ConversionResult& conversion) {
  if (conversion.code == ConversionCode::kEmptyTrialList)
    return "The trial list is empty (no spikes found)!";
  char message[256];
  std::string text = conversionMessage(conversion, message, sizeof message);
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// Scores a converted call in a form (scoreInForm) and says what came of it
// in answer: computed, scored, the reason when not, and the warnings the
// call's results carry. Returns false when the progress hook stopped it
// (Ctrl-C): there is then no answer.
inline bool scoreCall(const CallArguments& call, const FormSettings& form,
                      const EstimatorOptions& settings,
                      const ProgressHook& progress, FormScore& scoring,
                      ScoreAnswer& answer) {
  const Status status = scoreInForm(
      call.trials.trains(), call.trials.counts(), call.trials.count(),
      call.trialLength, call.samplingFrequency, call.Fmin, call.Fmax, form,
      settings, progress, scoring);
  if (scoring.failure.error == EstimatorError::kStopped) return false;
  if (status != kSuccess) {
    char reason[512];
    answer.reason = formScoreMessage(scoring, reason, sizeof reason);
    return true;
  }
  const OscillationScoreEstimator& estimator = *scoring.estimator;
  answer.computed = true;
  answer.scored = scoresComputed(estimator.score());
  const ScorerError why = estimator.diagnostics().averageError;
  if (!answer.scored)
    answer.reason = why != ScorerError::kNone
                        ? scorerReason(why)
                        : "the averaged correlogram could not be scored";
  answer.warnings =
      callWarnings(estimator.diagnostics(), call.stampsLookLikeSeconds,
                   call.trialLength, call.samplingFrequency);
  answer.warningIds =
      callWarningIds(estimator.diagnostics(), call.stampsLookLikeSeconds);
  return true;
}

}  // namespace vantorel
