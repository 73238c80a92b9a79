// The MEX entry point r = VantorelScore(fs, TrialLength, TrialList, Fmin,
// Fmax, name, value, ...): Vantorel's computation for scripts, quiet.
//
// It prints nothing and answers with one struct, built whole before it is
// handed to the host: the results as Vantorel returns them (the same
// conversion, the same estimator, the same clamp and widening, so the same
// bits, in the classic form), the diagnostics beside them, the warnings
// Vantorel would print as a cell of texts (each also raised as a warning
// with its identifier), and for data that cannot be scored scored = false
// with the reason. A mistake in the call (arguments, options, time stamps
// in seconds, a band or trial length the estimator refuses) is raised as
// error('vantorel:<id>', reason) (call_errors.h), once every owner is gone
// (host_report.h). Ctrl-C is handed back to the host (host_interrupt.h). No
// C++ exception of its own reaches the host.
//
// 'form' chooses the form (scoring/score_form.h): 'robust' (the default),
// the stamps counted in bins of 'binSize' seconds (1 ms by default) and
// scored at the binned rate with the overlap correction on, or 'classic',
// Vantorel's bits ('overlapCorrection' named without 'form' picks it,
// form_choice.h); the struct's lags, frequencies and bins are then at that
// rate (r.rate). 'interval' (robust form only) also forms the bootstrap
// interval over trials (scoreLow ... intervalNote). 'threads' sets the workers of the trials' scoring (every
// core this process may run on by default); no result bit depends on it.
#include <cstddef>
#include <string>

#include "mex/argument_conversion.h"
#include "mex/call_errors.h"
#include "mex/form_choice.h"
#include "mex/host_report.h"
#include "mex/mex_arguments.h"
#include "mex/score_struct.h"
#include "mex/switch_options.h"
#include "mex.h"
#include "scoring/oscillation_score_estimator.h"
#include "scoring/score_form.h"

namespace {

const char kUsage[] =
    "VantorelScore expects at least 5 arguments: (fs, TrialLength, "
    "TrialList, Fmin, Fmax, name, value, ...); see help VantorelScore.";

// The call's report: raised by mexFunction once respond has returned.
vantorel::HostReport report;

void respond(int, mxArray* plhs[], int nrhs, const mxArray* prhs[],
             vantorel::HostInterrupt& interrupt) {
  vantorel::ScoreAnswer answer;
  vantorel::CallArguments call;
  vantorel::SwitchOption switches[] = {{"arrays", true},
                                       {"overlapCorrection", false},
                                       {"interval", false}};
  vantorel::TextOption texts[] = {
      {"form", vantorel::kFormNames, vantorel::kFormCount, 0}};
  vantorel::NumberOption numbers[] = {{"binSize", vantorel::kDefaultBinSeconds},
                                      {"threads", 0.0}};
  vantorel::NamedOptions options;
  options.switches = switches;
  options.switchCount = sizeof switches / sizeof switches[0];
  options.texts = texts;
  options.textCount = sizeof texts / sizeof texts[0];
  options.numbers = numbers;
  options.numberCount = sizeof numbers / sizeof numbers[0];

  if (nrhs < 5) {
    report.fail(vantorel::kUsageError, kUsage);
    return;
  }
  // The options first, before any argument is read.
  const vantorel::OptionArguments named(prhs + 5, nrhs - 5, 6);
  std::string refusal;
  if (!named.convert(options, "VantorelScore", refusal)) {
    report.fail(vantorel::kOptionError, refusal);
    return;
  }
  int position = 0;
  int threads = 0;  // every core this process may run on
  if (named.last("threads", position) != nullptr &&
      !vantorel::readThreadCount(numbers[1].value, threads)) {
    report.fail(vantorel::kOptionError,
                vantorel::threadCountRefusal(position));
    return;
  }
  vantorel::FormSettings form;
  form.form = vantorel::chosenForm(
      named.last("form", position) != nullptr,
      vantorel::kScoreForms[texts[0].value].form,
      named.last("overlapCorrection", position) != nullptr);
  form.binSeconds = numbers[0].value;
  form.interval = switches[2].value;
  if (form.form == vantorel::ScoreForm::kClassic &&
      named.last("binSize", position) != nullptr) {
    report.fail(vantorel::kOptionError, vantorel::binSizeRefusal(position - 1));
    return;
  }

  vantorel::ArrayView arguments[5];
  for (int i = 0; i < 5; ++i) arguments[i] = vantorel::viewOf(prhs[i], i == 2);
  const vantorel::ConversionResult conversion =
      vantorel::convertArguments(arguments, call);
  if (conversion.code == vantorel::ConversionCode::kEmptyTrialList) {
    // No trials: an answer about the data, not a mistake in the call.
    answer.reason = vantorel::conversionRefusal(conversion);
  } else if (conversion.code != vantorel::ConversionCode::kConverted) {
    report.fail(vantorel::conversionErrorId(conversion.code),
                vantorel::conversionRefusal(conversion));
    return;
  } else if (call.stampsLookLikeSeconds) {
    report.fail(vantorel::kSecondsError,
                vantorel::secondsRefusal(call.trialLength,
                                         call.samplingFrequency));
    return;
  }

  vantorel::FormScore scoring;
  if (answer.reason.empty()) {
    vantorel::EstimatorOptions settings;
    settings.overlapCorrection = switches[1].value;
    settings.threadCount = threads;
    const bool finished =
        vantorel::scoreCall(call, form, settings,
                            {vantorel::untilInterrupted, &interrupt}, scoring,
                            answer);
    call.trials.clear();
    if (!finished) return;  // handed back to the host once every owner is gone
    if (!answer.computed) {
      report.fail(vantorel::formErrorId(scoring), answer.reason);
      return;
    }
    report.warnAll(answer.warningIds, answer.warnings);
    if (scoring.estimator) {
      const std::string fewer = vantorel::fewerThreadsWarning(
          threads, scoring.estimator->halfWidth());
      if (!fewer.empty()) report.warn(vantorel::kFewerThreadsWarning, fewer);
    }
  }
  mxArray* values[vantorel::kScoreFieldCount] = {};
  vantorel::scoreFieldValues(answer, scoring.estimator.get(), call,
                             switches[0].value, form, scoring.rate,
                             form.interval ? &scoring.interval : nullptr,
                             values);
  mxArray* out = vantorel::structOf(vantorel::kScoreFieldNames, values,
                                    vantorel::kScoreFieldCount);
  if (out != nullptr) plhs[0] = out;
}

}  // namespace

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  // Quiet: nothing is printed; warnings and a mistake in the call are
  // raised with their identifiers once every owner of the call is gone.
  report.clear();
  vantorel::respondGuarded(respond, nlhs, plhs, nrhs, prhs, nullptr);
  if (!report.failed() && plhs[0] == nullptr)
    report.fail(vantorel::kMemoryError,
                "VantorelScore ran out of memory; no result was created.");
  report.raise();
}
