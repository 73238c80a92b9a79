// The MEX entry point r = VantorelScore(fs, TrialLength, TrialList, Fmin,
// Fmax, name, value, ...): Vantorel's computation for scripts, quiet.
//
// It prints nothing and always answers with one struct, built whole before
// it is handed to the host: the results as Vantorel returns them (the same
// conversion, the same estimator, the same clamp and widening, so the same
// bits), the diagnostics beside them, the warnings Vantorel would print as
// a cell of texts, and on a refusal of any kind (arguments, options, the
// estimator) scored = false with the reason. Only a lack of memory for the
// struct itself and Ctrl-C (handed back to the host, host_interrupt.h)
// leave it without an answer. No C++ exception of its own reaches the host.
//
// 'form' chooses the form (scoring/score_form.h): 'classic' (the default,
// Vantorel's bits) or 'robust', the stamps counted in bins of 'binSize'
// seconds (1 ms by default) and scored at the binned rate with the overlap
// correction on; the struct's lags, frequencies and bins are then at that
// rate (r.rate).
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "mex/argument_conversion.h"
#include "mex/mex_arguments.h"
#include "mex/result_conversion.h"
#include "mex/switch_options.h"
#include "mex.h"
#include "scoring/correlogram_scorer.h"
#include "scoring/estimator_messages.h"
#include "scoring/band_edge.h"
#include "scoring/oscillation_score_estimator.h"
#include "scoring/score_form.h"

namespace {

// The struct's fields, in the order the help file lists them.
const char* const kFieldNames[] = {
    "score",       "confidence",  "frequency",         "spectrum",
    "averaged",    "flattened",   "frequencies",       "lags",
    "peakBounds",  "flattenedFraction", "trialScores", "warnings",
    "scored",      "reason",      "form",              "binSize",
    "rate",        "bandBins",    "bandPeakBin",       "bandPeakIsLocal",
    "spectrumPeakFrequency",      "spectrumPeakMagnitude",
    "peakBoundsSeconds",          "bandEdge",          "bandEdgeFrequency"};
constexpr int kFieldCount =
    static_cast<int>(sizeof kFieldNames / sizeof kFieldNames[0]);
enum Field {
  kScore, kConfidence, kFrequency, kSpectrum, kAveraged, kFlattened,
  kFrequencies, kLags, kPeakBounds, kFlattenedFraction, kTrialScores,
  kWarnings, kScored, kReason, kForm, kBinSize, kRate, kBandBins,
  kBandPeakBin, kBandPeakIsLocal, kSpectrumPeakFrequency,
  kSpectrumPeakMagnitude, kPeakBoundsSeconds, kBandEdge, kBandEdgeFrequency
};

// The names of the forms, in the core's order, as 'form' takes them.
const char* const kFormNames[] = {
    vantorel::kScoreForms[0].name, vantorel::kScoreForms[1].name};
static_assert(sizeof kFormNames / sizeof kFormNames[0] ==
                  sizeof vantorel::kScoreForms / sizeof vantorel::kScoreForms[0],
              "every form has its name here");

const char kUsage[] =
    "VantorelScore expects at least 5 arguments: (fs, TrialLength, "
    "TrialList, Fmin, Fmax, name, value, ...); see help VantorelScore.";
const char kEmptyList[] = "The trial list is empty (no spikes found)!";
const char kUnscoredAverage[] = "the averaged correlogram could not be scored";

// What the answer holds before it becomes a struct: the results of a
// compute, or none with the reason.
struct Answer {
  bool computed = false;
  bool scored = false;
  std::string reason;
  std::vector<std::string> warnings;
};

mxArray* row(const double* values, std::size_t n) {
  mxArray* array = mxCreateDoubleMatrix(1, static_cast<mwSize>(n), mxREAL);
  if (array != nullptr && n > 0)
    std::memcpy(mxGetPr(array), values, n * sizeof(double));
  return array;
}

mxArray* widened(const float* values, std::size_t n) {
  mxArray* array = mxCreateDoubleMatrix(1, static_cast<mwSize>(n), mxREAL);
  if (array != nullptr) vantorel::widenInto(values, n, mxGetPr(array));
  return array;
}

mxArray* empty() { return mxCreateDoubleMatrix(0, 0, mxREAL); }

mxArray* texts(const std::vector<std::string>& lines) {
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

mxArray* computedStruct(mxArray* values[],
                        const vantorel::OscillationScoreEstimator& estimator,
                        const vantorel::CallArguments& call, bool withArrays);
void fillDiagnostics(mxArray* values[],
                     const vantorel::EstimatorDiagnostics& found);

// A bin index of the core as the host counts it (from 1), or [] for none.
mxArray* binIndex(int bin) {
  return bin >= 0 ? mxCreateDoubleScalar(static_cast<double>(bin) + 1.0)
                  : empty();
}

// The struct of an answer; estimator and call are read only when the
// answer was computed. Null when the host gives no storage. form is the
// form asked for; rate what it scored at (read when computed).
mxArray* answerStruct(const Answer& answer,
                      const vantorel::OscillationScoreEstimator* estimator,
                      const vantorel::CallArguments& call, bool withArrays,
                      const vantorel::FormSettings& form,
                      const vantorel::FormRate& rate) {
  mxArray* values[kFieldCount] = {};
  const double nan = mxGetNaN();
  const bool robust = form.form == vantorel::ScoreForm::kRobust;
  values[kScored] = mxCreateLogicalScalar(answer.scored);
  values[kReason] = mxCreateString(answer.reason.c_str());
  values[kWarnings] = texts(answer.warnings);
  values[kForm] = mxCreateString(vantorel::scoreFormName(form.form));
  values[kBinSize] = robust ? mxCreateDoubleScalar(form.binSeconds) : empty();
  if (!answer.computed || estimator == nullptr) {
    for (int f : {kScore, kConfidence, kFrequency, kFlattenedFraction, kRate,
                  kSpectrumPeakFrequency, kSpectrumPeakMagnitude,
                  kBandEdgeFrequency})
      values[f] = mxCreateDoubleScalar(nan);
    for (int f : {kSpectrum, kAveraged, kFlattened, kFrequencies, kLags,
                  kPeakBounds, kTrialScores, kBandBins, kBandPeakBin,
                  kPeakBoundsSeconds})
      values[f] = empty();
    values[kBandPeakIsLocal] = mxCreateLogicalScalar(false);
    values[kBandEdge] = mxCreateString(vantorel::bandEdgeName(vantorel::BandEdge::kNone));
    return vantorel::structOf(kFieldNames, values, kFieldCount);
  }
  values[kRate] = mxCreateDoubleScalar(static_cast<double>(rate.rate));
  fillDiagnostics(values, estimator->diagnostics());
  return computedStruct(values, *estimator, call, withArrays);
}

// The average's spectrum as the diagnostics describe it, bins counted from
// 1 as the host indexes the arrays.
void fillDiagnostics(mxArray* values[],
                     const vantorel::EstimatorDiagnostics& found) {
  const double nan = mxGetNaN();
  if (found.bandPeakBin >= 0) {
    const double bins[2] = {static_cast<double>(found.bandLow) + 1.0,
                            static_cast<double>(found.bandHigh) + 1.0};
    values[kBandBins] = row(bins, 2);
  } else {
    values[kBandBins] = empty();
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
    values[kPeakBoundsSeconds] = row(seconds, 2);
  } else {
    values[kPeakBoundsSeconds] = empty();
  }
  values[kBandEdge] = mxCreateString(vantorel::bandEdgeName(found.bandEdge));
  values[kBandEdgeFrequency] = mxCreateDoubleScalar(
      found.bandEdge != vantorel::BandEdge::kNone ? found.bandEdgeHz : nan);
}

// The results of a computed answer into values, then the struct.
mxArray* computedStruct(mxArray* values[],
                        const vantorel::OscillationScoreEstimator& estimator,
                        const vantorel::CallArguments& call, bool withArrays) {
  values[kScore] = mxCreateDoubleScalar(static_cast<double>(estimator.score()));
  values[kConfidence] =
      mxCreateDoubleScalar(static_cast<double>(estimator.confidence()));
  values[kFrequency] = mxCreateDoubleScalar(static_cast<double>(
      vantorel::clampFrequency(estimator.frequency(), call.Fmin, call.Fmax)));
  const vantorel::EstimatorDiagnostics& found = estimator.diagnostics();
  values[kFlattenedFraction] = mxCreateDoubleScalar(found.flattenedFraction);
  values[kTrialScores] =
      widened(found.trialScores.data(), found.trialScores.size());
  if (found.peakLeft >= 0) {
    const double bounds[2] = {static_cast<double>(found.peakLeft) + 1.0,
                              static_cast<double>(found.peakRight) + 1.0};
    values[kPeakBounds] = row(bounds, 2);
  } else {
    values[kPeakBounds] = empty();
  }
  const std::size_t m = static_cast<std::size_t>(estimator.halfWidth());
  if (withArrays) {
    values[kSpectrum] = widened(estimator.spectrum(), m);
    values[kAveraged] = widened(estimator.averagedCorrelogram(), 2 * m + 1);
    values[kFlattened] = widened(estimator.flattenedCorrelogram(), 2 * m + 1);
    // As the Python package gives them: k fs / (2M) Hz and (k - M) / fs s,
    // fs the rate scored at (the binned rate in the robust form).
    const double fs = static_cast<double>(estimator.samplingRate());
    values[kFrequencies] = mxCreateDoubleMatrix(1, static_cast<mwSize>(m), mxREAL);
    if (values[kFrequencies] != nullptr) {
      double* hz = mxGetPr(values[kFrequencies]);
      for (std::size_t k = 0; k < m; ++k)
        hz[k] = static_cast<double>(k) * fs / static_cast<double>(2 * m);
    }
    values[kLags] = mxCreateDoubleMatrix(1, static_cast<mwSize>(2 * m + 1), mxREAL);
    if (values[kLags] != nullptr) {
      double* seconds = mxGetPr(values[kLags]);
      for (std::size_t k = 0; k < 2 * m + 1; ++k)
        seconds[k] = (static_cast<double>(k) - static_cast<double>(m)) / fs;
    }
  } else {
    for (int f : {kSpectrum, kAveraged, kFlattened, kFrequencies, kLags})
      values[f] = empty();
  }
  return vantorel::structOf(kFieldNames, values, kFieldCount);
}

// The text of a conversion refusal, without its newline.
std::string refusalOf(const vantorel::ConversionResult& conversion) {
  if (conversion.code == vantorel::ConversionCode::kEmptyTrialList)
    return kEmptyList;
  char message[256];
  std::string text =
      vantorel::conversionMessage(conversion, message, sizeof message);
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

void respond(int, mxArray* plhs[], int nrhs, const mxArray* prhs[],
             vantorel::HostInterrupt& interrupt) {
  Answer answer;
  vantorel::CallArguments call;
  vantorel::SwitchOption switches[] = {{"arrays", true},
                                       {"overlapCorrection", false}};
  vantorel::TextOption texts[] = {
      {"form", kFormNames, sizeof kFormNames / sizeof kFormNames[0], 0}};
  vantorel::NumberOption numbers[] = {{"binSize", vantorel::kDefaultBinSeconds}};
  vantorel::NamedOptions options;
  options.switches = switches;
  options.switchCount = sizeof switches / sizeof switches[0];
  options.texts = texts;
  options.textCount = sizeof texts / sizeof texts[0];
  options.numbers = numbers;
  options.numberCount = sizeof numbers / sizeof numbers[0];

  if (nrhs < 5) {
    answer.reason = kUsage;
  } else if (vantorel::convertNamedOptionArguments(prhs + 5, nrhs - 5, 6,
                                                   options, "VantorelScore",
                                                   answer.reason)) {
    vantorel::ArrayView arguments[5];
    for (int i = 0; i < 5; ++i) arguments[i] = vantorel::viewOf(prhs[i], i == 2);
    const vantorel::ConversionResult conversion =
        vantorel::convertArguments(arguments, call);
    if (conversion.code != vantorel::ConversionCode::kConverted)
      answer.reason = refusalOf(conversion);
  }

  vantorel::FormSettings form;
  form.form = vantorel::kScoreForms[texts[0].value].form;
  form.binSeconds = numbers[0].value;
  vantorel::FormScore scoring;
  if (answer.reason.empty()) {
    vantorel::EstimatorOptions settings;
    settings.overlapCorrection = switches[1].value;
    const vantorel::Status status = vantorel::scoreInForm(
        call.trials.trains(), call.trials.counts(), call.trials.count(),
        call.trialLength, call.samplingFrequency, call.Fmin, call.Fmax, form,
        settings, {vantorel::untilInterrupted, &interrupt}, scoring);
    call.trials.clear();
    if (scoring.failure.error == vantorel::EstimatorError::kStopped)
      return;  // handed back to the host once every owner is gone
    if (status != vantorel::kSuccess) {
      char reason[512];
      answer.reason = vantorel::formScoreMessage(scoring, reason, sizeof reason);
    } else {
      const vantorel::OscillationScoreEstimator& estimator = *scoring.estimator;
      answer.computed = true;
      answer.scored = vantorel::scoresComputed(estimator.score());
      const vantorel::ScorerError why = estimator.diagnostics().averageError;
      if (!answer.scored)
        answer.reason = why != vantorel::ScorerError::kNone
                            ? vantorel::scorerReason(why)
                            : kUnscoredAverage;
      answer.warnings =
          vantorel::callWarnings(estimator.diagnostics(),
                                 call.stampsLookLikeSeconds, call.trialLength,
                                 call.samplingFrequency);
    }
  }
  mxArray* out = answerStruct(answer, scoring.estimator.get(), call,
                              switches[0].value, form, scoring.rate);
  if (out != nullptr) plhs[0] = out;
}

}  // namespace

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  // Quiet: nothing is printed, even when the call fails unexpectedly.
  vantorel::respondGuarded(respond, nlhs, plhs, nrhs, prhs, nullptr);
}
