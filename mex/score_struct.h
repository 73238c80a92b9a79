// The score struct of the quiet entry points: what VantorelScore returns,
// and what VantorelSignificance's name-value form starts its own struct
// with, so that one call gives a table row with every field of the score.
// Needs the host's mex.h, so only the entry points include it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "frontend/result_fields.h"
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
#include "scoring/trial_jackknife.h"
#include "scoring/verdict.h"

namespace vantorel {

// The score struct's fields: those of kScoreFields with a MEX name, in the
// table's order, as VantorelScore's help lists them.
constexpr int mexFieldCount() {
  int n = 0;
  for (const ScoreField& field : kScoreFields)
    if (field.camel != nullptr) ++n;
  return n;
}
constexpr int kScoreFieldCount = mexFieldCount();

struct ScoreFieldNames {
  const char* names[kScoreFieldCount] = {};
  constexpr ScoreFieldNames() {
    int i = 0;
    for (const ScoreField& field : kScoreFields)
      if (field.camel != nullptr) names[i++] = field.camel;
  }
};
inline constexpr ScoreFieldNames kScoreFieldNameTable{};
inline constexpr const char* const* kScoreFieldNames = kScoreFieldNameTable.names;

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
  // What a test adds to the note: the test asked for could not run (reason
  // says why), or why the test that ran cannot tell ("" when it can).
  bool testRefused = false;
  std::string untestable;
};

// The answer's note, by the core's composer, with the warnings as the
// other front ends' notes word them: without the full stop that ends each
// of Vantorel's sentences.
inline std::string noteOf(const ScoreAnswer& answer) {
  std::vector<std::string> lines = answer.warnings;
  for (std::string& line : lines)
    if (!line.empty() && line.back() == '.') line.pop_back();
  NoteFacts facts;
  facts.scored = answer.scored;
  facts.reason = answer.reason.c_str();
  facts.testRefused = answer.testRefused;
  facts.untestable = answer.untestable.c_str();
  facts.warnings = &lines;
  return unitNote(facts);
}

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

// A field's value as the host holds it (FieldKind says how); null when
// the host gives no storage.
inline mxArray* fieldArray(FieldKind kind, const FieldValue& value) {
  const double nan = mxGetNaN();
  switch (kind) {
    case FieldKind::kNumber:
      return mxCreateDoubleScalar(value.missing ? nan : value.number);
    case FieldKind::kOptionalNumber:
      return value.missing ? emptyArray() : mxCreateDoubleScalar(value.number);
    case FieldKind::kCount:
      return mxCreateDoubleScalar(
          value.missing ? nan : static_cast<double>(value.count));
    case FieldKind::kOptionalCount:
      return value.missing ? emptyArray()
                           : mxCreateDoubleScalar(static_cast<double>(value.count));
    case FieldKind::kSeed: {
      mxArray* array = mxCreateNumericMatrix(value.missing ? 0 : 1,
                                             value.missing ? 0 : 1,
                                             mxUINT64_CLASS, mxREAL);
      if (array != nullptr && !value.missing)
        *static_cast<std::uint64_t*>(mxGetData(array)) = value.seed;
      return array;
    }
    case FieldKind::kFlag:
      return mxCreateLogicalScalar(!value.missing && value.flag);
    case FieldKind::kText:
      return mxCreateString(value.missing ? "" : value.text);
    case FieldKind::kTexts:
      return textCell(value.texts != nullptr ? *value.texts
                                             : std::vector<std::string>());
    case FieldKind::kBin:
      return value.missing ? emptyArray()
                           : mxCreateDoubleScalar(
                                 static_cast<double>(value.bins[0]) + 1.0);
    case FieldKind::kBinPair: {
      if (value.missing) return emptyArray();
      const double bins[2] = {static_cast<double>(value.bins[0]) + 1.0,
                              static_cast<double>(value.bins[1]) + 1.0};
      return rowOf(bins, 2);
    }
    case FieldKind::kPair:
      return value.missing ? emptyArray() : rowOf(value.pair, 2);
    case FieldKind::kFloats:
      return value.missing ? emptyArray()
                           : widenedRow(value.floats, value.size);
    case FieldKind::kFrequencyGrid:
    case FieldKind::kLagGrid: {
      if (value.missing) return emptyArray();
      // As the Python package gives them: k fs / (2M) Hz and (k - M) / fs
      // s, fs the rate scored at (the binned rate in the robust form).
      const std::size_t m = static_cast<std::size_t>(value.count);
      const double fs = value.number;
      const bool lags = kind == FieldKind::kLagGrid;
      const std::size_t n = lags ? 2 * m + 1 : m;
      mxArray* array = mxCreateDoubleMatrix(1, static_cast<mwSize>(n), mxREAL);
      if (array == nullptr) return nullptr;
      double* out = mxGetPr(array);
      for (std::size_t k = 0; k < n; ++k)
        out[k] = lags ? (static_cast<double>(k) - static_cast<double>(m)) / fs
                      : static_cast<double>(k) * fs / static_cast<double>(2 * m);
      return array;
    }
  }
  return nullptr;
}

// Makes the kScoreFieldCount values of an answer into values[0 ..
// kScoreFieldCount), walking kScoreFields; a value the host could not make
// is left null (structOf then gives no struct and destroys the others).
// estimator and call are read only when the answer was computed; form is
// the form asked for, rate what it scored at, interval the interval over
// trials (null when not asked for). Without arrays, the arrays are empty.
inline void scoreFieldValues(const ScoreAnswer& answer,
                             const OscillationScoreEstimator* estimator,
                             const CallArguments& call, bool withArrays,
                             const FormSettings& form, const FormRate& rate,
                             const TrialJackknife* interval,
                             mxArray* values[]) {
  const std::string note = noteOf(answer);
  ScoreView view;
  view.estimator = answer.computed ? estimator : nullptr;
  view.scored = answer.scored;
  view.Fmin = call.Fmin;
  view.Fmax = call.Fmax;
  view.form = form.form;
  view.binSeconds = form.binSeconds;
  view.rate = rate.rate;
  view.interval = interval;
  view.reason = answer.reason.c_str();
  view.warnings = &answer.warnings;
  view.warningIds = &answer.warningIds;
  view.note = note.c_str();
  view.version = VANTOREL_VERSION_TEXT;
  int f = 0;
  for (const ScoreField& field : kScoreFields) {
    if (field.camel == nullptr) continue;
    values[f++] = !withArrays && (field.group & kArrayField) != 0
                      ? emptyArray()
                      : fieldArray(field.kind, field.get(view));
  }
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
