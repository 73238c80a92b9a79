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
// rate (r.rate). 'interval' (robust form only) also forms the jackknife
// interval over trials (scoreLow ... intervalTrials). 'threads' sets the workers of the trials' scoring (every
// core this process may run on by default); no result bit depends on it.
#include <cstddef>
#include <string>

#include "mex/argument_conversion.h"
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

  int threads = 0;  // every core this process may run on
  if (nrhs < 5) {
    answer.reason = kUsage;
  } else {
    const vantorel::OptionArguments named(prhs + 5, nrhs - 5, 6);
    int position = 0;
    if (!named.convert(options, "VantorelScore", answer.reason)) {
      // refused: the reason says why
    } else if (named.last("threads", position) != nullptr &&
               !vantorel::readThreadCount(numbers[1].value, threads)) {
      answer.reason = vantorel::threadCountRefusal(position);
    } else {
      vantorel::ArrayView arguments[5];
      for (int i = 0; i < 5; ++i)
        arguments[i] = vantorel::viewOf(prhs[i], i == 2);
      const vantorel::ConversionResult conversion =
          vantorel::convertArguments(arguments, call);
      if (conversion.code != vantorel::ConversionCode::kConverted)
        answer.reason = vantorel::conversionRefusal(conversion);
    }
  }

  vantorel::FormSettings form;
  form.form = vantorel::kScoreForms[texts[0].value].form;
  form.binSeconds = numbers[0].value;
  form.interval = switches[2].value;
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
  // Quiet: nothing is printed, even when the call fails unexpectedly.
  vantorel::respondGuarded(respond, nlhs, plhs, nrhs, prhs, nullptr);
}
