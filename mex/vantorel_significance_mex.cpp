// The MEX entry point VantorelSignificance(fs, TrialLength, TrialList, Fmin,
// Fmax, K, seed[, kind[, J]][, 'progress', true]): the oscillation score
// tested against K surrogate spike trains (scoring/surrogate_significance.h).
//
// A thin adapter like Vantorel's: the first five arguments convert exactly
// as there (mex_arguments.h), the others through surrogate_arguments.h; the
// test runs on every core; the result is one struct, built whole before it
// is handed to the host. It prints an entry line and one line for the
// outcome or the refusal, and with 'progress' a line about once a second;
// nothing is reported to the host as an error, and no C++ exception of its
// own reaches it. Ctrl-C stops the test (host_interrupt.h). When the test
// cannot tell (p NaN), a line after the outcome says why, and the struct's
// untestableReason holds the same text ('' when tested).
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "mex/argument_conversion.h"
#include "mex/mex_arguments.h"
#include "mex/result_conversion.h"
#include "mex/surrogate_arguments.h"
#include "mex/switch_options.h"
#include "mex.h"
#include "scoring/estimator_messages.h"
#include "scoring/spike_surrogates.h"
#include "scoring/surrogate_significance.h"

namespace {

const char kEntryLine[] =
    "Entry in VantorelSignificance: the oscillation score against surrogate "
    "spike trains ...\n";
const char kUsage[] =
    "VantorelSignificance expects 7 to 9 arguments and options: (fs, "
    "TrialLength, TrialList, Fmin, Fmax, K, seed[, kind[, J]][, 'progress', "
    "true]); see help VantorelSignificance.\n";
const char kOneResult[] =
    "VantorelSignificance returns one result, a struct; ask for one.\n";
const char kUnexpectedFailure[] =
    "VantorelSignificance failed unexpectedly; no result was created.\n";

// The struct's fields, in the order the help file lists them.
const char* const kFieldNames[] = {
    "score",       "confidence",  "frequency",  "surrogateMean",
    "surrogateSd", "z",           "pValue",     "surrogateScores",
    "exceedances", "unscorable",  "K",          "seed",
    "kind",        "jitter",      "untestableReason"};
constexpr int kFieldCount =
    static_cast<int>(sizeof kFieldNames / sizeof kFieldNames[0]);

mxArray* uint64Scalar(std::uint64_t value) {
  mxArray* array = mxCreateNumericMatrix(1, 1, mxUINT64_CLASS, mxREAL);
  if (array != nullptr) *static_cast<std::uint64_t*>(mxGetData(array)) = value;
  return array;
}

// Builds the whole struct, or returns null (after destroying what was
// made) when the host cannot give the storage.
mxArray* resultStruct(const vantorel::SignificanceResult& result,
                      const vantorel::SurrogateArguments& surrogates,
                      float Fmin, float Fmax) {
  const std::size_t k = result.surrogateScores.size();
  mxArray* scores = mxCreateDoubleMatrix(1, static_cast<mwSize>(k), mxREAL);
  if (scores != nullptr)
    vantorel::widenInto(result.surrogateScores.data(), k, mxGetPr(scores));
  const bool jitterKind = vantorel::surrogateKindNeedsJitter(surrogates.kind);
  mxArray* values[kFieldCount] = {
      mxCreateDoubleScalar(static_cast<double>(result.score)),
      mxCreateDoubleScalar(static_cast<double>(result.confidence)),
      mxCreateDoubleScalar(static_cast<double>(
          vantorel::clampFrequency(result.frequency, Fmin, Fmax))),
      mxCreateDoubleScalar(result.surrogateMean),
      mxCreateDoubleScalar(result.surrogateSd),
      mxCreateDoubleScalar(result.z),
      mxCreateDoubleScalar(result.pValue),
      scores,
      mxCreateDoubleScalar(static_cast<double>(result.exceedances)),
      mxCreateDoubleScalar(static_cast<double>(result.unscorable)),
      mxCreateDoubleScalar(static_cast<double>(surrogates.surrogateCount)),
      uint64Scalar(surrogates.seed),
      mxCreateString(vantorel::surrogateKindName(surrogates.kind)),
      jitterKind ? mxCreateDoubleScalar(static_cast<double>(surrogates.jitter))
                 : mxCreateDoubleMatrix(0, 0, mxREAL),
      mxCreateString(vantorel::untestableMessage(result.untestable))};
  return vantorel::structOf(kFieldNames, values, kFieldCount);
}

// What the progress hook of a call needs: the interrupt it polls and, when
// progress is shown, when it started and last showed.
struct ProgressDisplay {
  using Clock = std::chrono::steady_clock;
  vantorel::HostInterrupt* interrupt = nullptr;
  bool show = false;
  Clock::time_point start = Clock::now();
  Clock::time_point shown = Clock::now();
};

// Stops at Ctrl-C; with progress shown, prints the surrogates done and the
// time left about once a second and flushes the console, so that it shows
// while the call runs. The interrupt is polled again just before the flush,
// which would otherwise meet the interrupt itself.
bool showProgress(void* context, std::int64_t done, std::int64_t total) {
  ProgressDisplay& display = *static_cast<ProgressDisplay*>(context);
  if (display.interrupt->requested()) return false;
  if (!display.show) return true;
  const ProgressDisplay::Clock::time_point now = ProgressDisplay::Clock::now();
  if (now - display.shown < std::chrono::seconds(1)) return true;
  display.shown = now;
  const double elapsed =
      std::chrono::duration<double>(now - display.start).count();
  if (done > 0)
    mexPrintf("Surrogates: %lld of %lld done, about %.0f s left.\n",
              static_cast<long long>(done), static_cast<long long>(total),
              elapsed * static_cast<double>(total - done) /
                  static_cast<double>(done));
  else
    mexPrintf("Surrogates: 0 of %lld done.\n", static_cast<long long>(total));
  if (display.interrupt->requested()) return false;
  mexEvalString("fflush (stdout);");
  return true;
}

// The position (from 0) where the options start: the first argument from
// the eighth on whose text is an option's name; nrhs when there is none.
int optionStart(int nrhs, const mxArray* prhs[],
                const vantorel::SwitchOption* options, int optionCount) {
  for (int i = 7; i < nrhs; ++i) {
    const std::vector<char> text = vantorel::textOf(prhs[i]);
    if (!text.empty() &&
        vantorel::isOptionName(text.data(), options,
                               static_cast<std::size_t>(optionCount)))
      return i;
  }
  return nrhs;
}

void respond(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[],
             vantorel::HostInterrupt& interrupt) {
  mexPrintf("%s", kEntryLine);
  vantorel::SwitchOption options[] = {{"progress", false}};
  constexpr int kOptionCount = 1;
  const int positional = optionStart(nrhs, prhs, options, kOptionCount);
  if (positional < 7 || positional > 9) {
    mexPrintf("%s", kUsage);
    return;
  }
  if (nlhs > 1) {
    mexPrintf("%s", kOneResult);
    return;
  }

  vantorel::CallArguments call;
  if (!vantorel::convertFirstArguments(prhs, call)) return;

  const std::size_t extra = static_cast<std::size_t>(positional - 5);
  vantorel::ArrayView views[4];
  for (std::size_t i = 0; i < extra; ++i)
    views[i] = vantorel::viewOf(prhs[5 + i], false);
  const std::vector<char> kindText =
      positional >= 8 ? vantorel::textOf(prhs[7]) : std::vector<char>();
  vantorel::SurrogateArguments surrogates;
  const vantorel::SurrogateConversion conversion =
      vantorel::convertSurrogateArguments(
          views, extra, kindText.empty() ? nullptr : kindText.data(),
          surrogates);
  if (conversion.code != vantorel::SurrogateCode::kConverted) {
    char message[256];
    mexPrintf("%s", vantorel::surrogateArgumentMessage(conversion, message,
                                                       sizeof message));
    return;
  }

  std::string refusal;
  if (!vantorel::convertOptionArguments(prhs + positional, nrhs - positional,
                                        positional + 1, options, kOptionCount,
                                        "VantorelSignificance", refusal)) {
    mexPrintf("%s\n", refusal.c_str());
    return;
  }

  vantorel::SignificanceSettings settings;
  settings.surrogateCount = surrogates.surrogateCount;
  settings.seed = surrogates.seed;
  settings.kind = surrogates.kind;
  settings.jitter = surrogates.jitter;
  settings.threadCount = 0;  // every core
  ProgressDisplay display;
  display.interrupt = &interrupt;
  display.show = options[0].value;
  settings.progress = {showProgress, &display};
  vantorel::SignificanceResult result;
  const vantorel::Status status = vantorel::surrogateSignificance(
      call.trials.trains(), call.trials.counts(), call.trials.count(),
      call.trialLength, call.samplingFrequency, call.Fmin, call.Fmax, settings,
      result);
  call.trials.clear();
  if (result.error == vantorel::SignificanceError::kStopped) {
    // Handed back to the host once every owner is gone.
    return;
  }
  if (status != vantorel::kSuccess) {
    if (result.error == vantorel::SignificanceError::kObservedRefused) {
      char reason[512];
      mexPrintf("Surrogate test not computed: %s\n",
                vantorel::estimatorMessage(result.observedFailure, reason,
                                           sizeof reason));
    } else {
      mexPrintf("Surrogate test not computed: %s.\n",
                vantorel::significanceMessage(result.error));
    }
    return;
  }

  mxArray* out = resultStruct(result, surrogates, call.Fmin, call.Fmax);
  if (out == nullptr) {
    mexPrintf("%s", vantorel::kNoMemoryLine);
    return;
  }
  plhs[0] = out;
  mexPrintf("Score %.6g, p-value %.6g against %d %s surrogates (seed %llu).\n",
            static_cast<double>(result.score), result.pValue,
            surrogates.surrogateCount,
            vantorel::surrogateKindName(surrogates.kind),
            static_cast<unsigned long long>(surrogates.seed));
  // A p of NaN: why the test cannot tell.
  if (result.untestable != vantorel::UntestableReason::kNone)
    mexPrintf("p-value NaN: %s.\n",
              vantorel::untestableMessage(result.untestable));
}

}  // namespace

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  vantorel::respondGuarded(respond, nlhs, plhs, nrhs, prhs, kUnexpectedFailure);
}
