// The MEX entry point VantorelSignificance: the oscillation score tested
// against K surrogate spike trains (scoring/surrogate_significance.h), in
// two forms.
//
// Positional, VantorelSignificance(fs, TrialLength, TrialList, Fmin, Fmax,
// K, seed[, kind[, J]][, 'progress', true][, 'sequential', false]): a thin adapter
// like Vantorel's. It prints an entry line and one line for the outcome or
// the refusal, and with 'progress' a line about once a second; a refusal
// creates no result. When the test cannot tell (p NaN), a line after the
// outcome says why, and the struct's untestableReason holds the same text
// ('' when tested).
//
// Name-value, VantorelSignificance(fs, TrialLength, TrialList, Fmin, Fmax,
// name, value, ...) (the sixth argument text, or none): quiet, like
// VantorelScore. It prints nothing (but progress lines when asked) and
// always answers with one struct, also on a refusal: the score struct's
// fields (mex/score_struct.h), then whether the test ran and its results,
// and the verdict by the core's rule (scoring/verdict.h) with p as the
// deciding value. The neuron is scored first, as VantorelScore scores it;
// only a scored neuron is tested.
//
// Both convert the first five arguments exactly as Vantorel does
// (mex_arguments.h) and K, seed, kind and J through surrogate_arguments.h;
// the test runs on every core this process may run on (unless the
// name-value form's 'threads' says otherwise); the struct is built whole before it is handed to the
// host. Nothing is reported to the host as an error, and no C++ exception of
// its own reaches it. Ctrl-C stops the test (host_interrupt.h).
#include <cctype>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "frontend/result_fields.h"
#include "mex/argument_conversion.h"
#include "mex/call_errors.h"
#include "mex/form_choice.h"
#include "mex/host_report.h"
#include "mex/mex_arguments.h"
#include "mex/result_conversion.h"
#include "mex/score_struct.h"
#include "mex/surrogate_arguments.h"
#include "mex/switch_options.h"
#include "mex.h"
#include "scoring/estimator_messages.h"
#include "scoring/spike_surrogates.h"
#include "scoring/score_form.h"
#include "scoring/surrogate_significance.h"
#include "scoring/verdict.h"

namespace {

const char kEntryLine[] =
    "Entry in VantorelSignificance: the oscillation score against surrogate "
    "spike trains ...\n";
const char kUsage[] =
    "VantorelSignificance expects 7 to 9 arguments and options: (fs, "
    "TrialLength, TrialList, Fmin, Fmax, K, seed[, kind[, J]][, 'progress', "
    "true][, 'sequential', false]); see help VantorelSignificance.";
const char kOneResult[] =
    "VantorelSignificance returns one result, a struct; ask for one.";
const char kUnexpectedFailure[] =
    "VantorelSignificance failed unexpectedly; no result was created.\n";

// The struct's fields, in the order the help file lists them.
const char* const kFieldNames[] = {
    "score",       "confidence",  "frequency",  "surrogateMean",
    "surrogateSd", "z",           "pValue",     "surrogateScores",
    "exceedances", "unscorable",  "K",          "seed",
    "kind",        "jitter",      "untestableReason", "version",
    "surrogatesUsed"};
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
      mxCreateString(vantorel::untestableMessage(result.untestable)),
      mxCreateString(VANTOREL_VERSION_TEXT),
      mxCreateDoubleScalar(static_cast<double>(result.surrogatesUsed))};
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
  // Whatever the host's console calls throw stops the call and is handed
  // back once its workers are joined.
  try {
    if (done > 0)
      mexPrintf("Surrogates: %lld of %lld done, about %.0f s left.\n",
                static_cast<long long>(done), static_cast<long long>(total),
                elapsed * static_cast<double>(total - done) /
                    static_cast<double>(done));
    else
      mexPrintf("Surrogates: 0 of %lld done.\n", static_cast<long long>(total));
    if (display.interrupt->requested()) return false;
    mexEvalString("fflush (stdout);");
  } catch (...) {
    display.interrupt->hold(std::current_exception());
    return false;
  }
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

// The name-value form.

// The fields the name-value form adds after the score struct's: those of
// kTestFields with a MEX name, in the table's order, as the help file lists
// them.
constexpr int testFieldCount() {
  int n = 0;
  for (const vantorel::TestField& field : vantorel::kTestFields)
    if (field.camel != nullptr) ++n;
  return n;
}
constexpr int kTestFieldCount = testFieldCount();

constexpr std::size_t kKindCount =
    sizeof vantorel::kSurrogateKinds / sizeof vantorel::kSurrogateKinds[0];

// The options of the name-value form, with their defaults: those of
// vantorel.significance (1000 surrogates, seed 1, the form of
// form_choice.h, the form's own kind, the sequential rule and its draw-on
// of a stopped test that could be positive) and of VantorelScore ('arrays'
// false here: one struct per unit stays small).
struct QuietOptions {
  vantorel::SwitchOption switches[6] = {
      {"arrays", false},
      {"overlapCorrection", false},
      {"progress", false},
      {"interval", false},
      {"sequential", vantorel::kSequentialByDefault},
      {"drawOn", true}};
  const char* kindNames[kKindCount] = {};
  vantorel::TextOption texts[2] = {
      {"kind", kindNames, kKindCount, 0},
      {"form", vantorel::kFormNames, vantorel::kFormCount, 0}};
  vantorel::NumberOption numbers[5] = {
      {"surrogates", static_cast<double>(vantorel::kDefaultSurrogateCount)},
      {"seed", static_cast<double>(vantorel::kDefaultSurrogateSeed)},
      {"jitter", 0.0},
      {"threads", 0.0},
      {"binSize", vantorel::kDefaultBinSeconds}};
  vantorel::NamedOptions named;

  QuietOptions(const QuietOptions&) = delete;
  QuietOptions& operator=(const QuietOptions&) = delete;
  QuietOptions() {
    for (std::size_t k = 0; k < kKindCount; ++k)
      kindNames[k] = vantorel::kSurrogateKinds[k].name;
    named.switches = switches;
    named.switchCount = 6;
    named.texts = texts;
    named.textCount = 2;
    named.numbers = numbers;
    named.numberCount = 5;
  }
};

// A call in the name-value form: five arguments, or a sixth that is text
// starting with a letter, as an option's name does (an unknown name is then
// refused in the struct). Anything else is the positional form, whose K is
// refused there when it is text such as '10'.
bool isNameValueCall(int nrhs, const mxArray* prhs[]) {
  if (nrhs == 5) return true;
  if (nrhs < 6) return false;
  const std::vector<char> text = vantorel::textOf(prhs[5]);
  return !text.empty() &&
         std::isalpha(static_cast<unsigned char>(text[0])) != 0;
}

vantorel::ArrayView doubleView(const double& value) {
  vantorel::ArrayView view;
  view.valueClass = vantorel::ValueClass::kDouble;
  view.dims = {1, 1};
  view.data = &value;
  return view;
}

// K, seed, kind and J from the options as the positional form converts
// them; on a refusal writes its message (no newline) to reason.
bool convertTestOptions(const vantorel::OptionArguments& named,
                        const QuietOptions& options, vantorel::ScoreForm form,
                        vantorel::SurrogateArguments& out,
                        std::string& reason) {
  static const double kDefaultCount =
      static_cast<double>(vantorel::kDefaultSurrogateCount);
  static const double kDefaultSeed =
      static_cast<double>(vantorel::kDefaultSurrogateSeed);
  int positions[4] = {0, 0, 0, 0};
  vantorel::ArrayView views[4];
  const vantorel::ArrayView* given = named.last("surrogates", positions[0]);
  views[0] = given != nullptr ? *given : doubleView(kDefaultCount);
  given = named.last("seed", positions[1]);
  views[1] = given != nullptr ? *given : doubleView(kDefaultSeed);
  // A kind not named is the form's own (isi-shuffle for the classic form,
  // group-shuffle for the robust one).
  const char* kindName =
      named.last("kind", positions[2]) != nullptr
          ? options.kindNames[options.texts[0].value]
          : vantorel::surrogateKindName(
                vantorel::kScoreForms[static_cast<int>(form)].defaultKind);
  views[2].valueClass = vantorel::ValueClass::kChar;
  views[2].dims = {1, std::strlen(kindName)};
  given = named.last("jitter", positions[3]);
  std::size_t count = 3;
  if (given != nullptr) {
    views[3] = *given;
    count = 4;
  }
  const vantorel::SurrogateConversion conversion =
      vantorel::convertSurrogateArguments(views, count, kindName, out);
  if (conversion.code == vantorel::SurrogateCode::kConverted) return true;
  char message[256];
  reason = vantorel::surrogateArgumentMessage(
      conversion,
      vantorel::optionLabels(positions[0], positions[1], positions[2],
                             positions[3]),
      message, sizeof message);
  while (!reason.empty() && reason.back() == '\n') reason.pop_back();
  return false;
}

// What the test gave, for the fields after the score's.
struct TestAnswer {
  bool settingsConverted = false;
  bool tested = false;
  bool failed = false;
  vantorel::SurrogateArguments surrogates;
  vantorel::FormSignificance test;
};

// Walks kTestFields into values[0 .. kTestFieldCount).
void testFieldValues(const TestAnswer& answer, bool scored, float Fmin,
                     float Fmax, mxArray* values[]) {
  const vantorel::SignificanceResult& result = answer.test.result;
  const vantorel::Verdict verdict = vantorel::verdictOf(
      answer.failed, scored, true, result.pValue, result.bandEdge);
  vantorel::TestView view;
  view.result = answer.tested ? &result : nullptr;
  view.known = answer.settingsConverted;
  view.surrogateCount = answer.surrogates.surrogateCount;
  view.seed = answer.surrogates.seed;
  view.kind = answer.surrogates.kind;
  view.jitter = answer.surrogates.jitter;
  view.jitterUsed = answer.test.jitter;
  view.Fmin = Fmin;
  view.Fmax = Fmax;
  view.verdict = vantorel::verdictText(verdict);
  int f = 0;
  for (const vantorel::TestField& field : vantorel::kTestFields)
    if (field.camel != nullptr)
      values[f++] = vantorel::fieldArray(field.kind, field.get(view));
}

// The call's report: raised by mexFunction once respond has returned.
vantorel::HostReport report;

void respondQuietly(mxArray* plhs[], int nrhs, const mxArray* prhs[],
                    vantorel::HostInterrupt& interrupt) {
  QuietOptions options;
  vantorel::ScoreAnswer answer;
  TestAnswer test;
  vantorel::CallArguments call;
  int threads = 0;  // every core this process may run on
  std::string refusal;
  // The options first, before any argument is read.
  const vantorel::OptionArguments named(prhs + 5, nrhs - 5, 6);
  if (!named.convert(options.named, "VantorelSignificance", refusal)) {
    report.fail(vantorel::kOptionError, refusal);
    return;
  }
  int position = 0;
  if (named.last("threads", position) != nullptr &&
      !vantorel::readThreadCount(options.numbers[3].value, threads)) {
    report.fail(vantorel::kOptionError, vantorel::threadCountRefusal(position));
    return;
  }
  vantorel::FormSettings form;
  form.form = vantorel::chosenForm(
      named.last("form", position) != nullptr,
      vantorel::kScoreForms[options.texts[1].value].form,
      named.last("overlapCorrection", position) != nullptr);
  form.binSeconds = options.numbers[4].value;
  form.interval = options.switches[3].value;
  if (form.form == vantorel::ScoreForm::kClassic &&
      named.last("binSize", position) != nullptr) {
    report.fail(vantorel::kOptionError, vantorel::binSizeRefusal(position - 1));
    return;
  }
  if (!convertTestOptions(named, options, form.form, test.surrogates,
                          refusal)) {
    report.fail(vantorel::kSurrogateError, refusal);
    return;
  }
  test.settingsConverted = true;
  vantorel::ArrayView arguments[5];
  for (int i = 0; i < 5; ++i) arguments[i] = vantorel::viewOf(prhs[i], i == 2);
  const vantorel::ConversionResult conversion =
      vantorel::convertArguments(arguments, call);
  if (conversion.code != vantorel::ConversionCode::kConverted &&
      conversion.code != vantorel::ConversionCode::kEmptyTrialList) {
    report.fail(vantorel::conversionErrorId(conversion.code),
                vantorel::conversionRefusal(conversion));
    return;
  }
  if (call.stampsLookLikeSeconds) {
    report.fail(vantorel::kSecondsError,
                vantorel::secondsRefusal(call.trialLength,
                                         call.samplingFrequency));
    return;
  }

  const bool overlap = options.switches[1].value;
  vantorel::FormScore scoring;
  if (conversion.code == vantorel::ConversionCode::kEmptyTrialList) {
    // No trials: an answer about the data, not a mistake in the call.
    answer.reason = vantorel::conversionRefusal(conversion);
  } else {
    vantorel::EstimatorOptions estimator;
    estimator.overlapCorrection = overlap;
    estimator.threadCount = threads;
    if (!vantorel::scoreCall(call, form, estimator,
                             {vantorel::untilInterrupted, &interrupt},
                             scoring, answer))
      return;  // handed back to the host once every owner is gone
    if (!answer.computed) {
      report.fail(vantorel::formErrorId(scoring), answer.reason);
      return;
    }
  }

  if (answer.scored) {
    vantorel::SignificanceSettings settings;
    settings.surrogateCount = test.surrogates.surrogateCount;
    settings.seed = test.surrogates.seed;
    settings.kind = test.surrogates.kind;
    settings.jitter = test.surrogates.jitter;
    settings.threadCount = threads;
    settings.overlapCorrection = overlap;
    settings.sequential = options.switches[4].value;
    // A test on its own; vantorel_units turns it off and draws on by q.
    settings.drawOnAtOrBelow =
        options.switches[5].value ? vantorel::kOneTestDrawOnLimit : 0.0;
    ProgressDisplay display;
    display.interrupt = &interrupt;
    display.show = options.switches[2].value;
    settings.progress = {showProgress, &display};
    const vantorel::Status status = vantorel::significanceInForm(
        call.trials.trains(), call.trials.counts(), call.trials.count(),
        call.trialLength, call.samplingFrequency, call.Fmin, call.Fmax, form,
        settings, test.test);
    const vantorel::SignificanceResult& result = test.test.result;
    if (result.error == vantorel::SignificanceError::kStopped) return;
    if (status == vantorel::kSuccess) {
      test.tested = true;
      answer.untestable = vantorel::untestableMessage(result.untestable);
    } else {
      // The settings and the trials were accepted above: only a lack of
      // storage is left.
      call.trials.clear();
      report.fail(vantorel::kMemoryError,
                  std::string("Surrogate test not computed: ") +
                      vantorel::significanceMessage(result.error) + ".");
      return;
    }
  }
  call.trials.clear();
  report.warnAll(answer.warningIds, answer.warnings);
  if (scoring.estimator) {
    const std::string fewer = vantorel::fewerThreadsWarning(
        threads, scoring.estimator->halfWidth());
    if (!fewer.empty()) report.warn(vantorel::kFewerThreadsWarning, fewer);
  }

  const char* names[vantorel::kScoreFieldCount + kTestFieldCount];
  mxArray* values[vantorel::kScoreFieldCount + kTestFieldCount] = {};
  for (int f = 0; f < vantorel::kScoreFieldCount; ++f)
    names[f] = vantorel::kScoreFieldNames[f];
  int f = vantorel::kScoreFieldCount;
  for (const vantorel::TestField& field : vantorel::kTestFields)
    if (field.camel != nullptr) names[f++] = field.camel;
  vantorel::scoreFieldValues(answer, scoring.estimator.get(), call,
                             options.switches[0].value, form, scoring.rate,
                             form.interval ? &scoring.interval : nullptr,
                             values);
  testFieldValues(test, answer.scored, call.Fmin, call.Fmax,
                  values + vantorel::kScoreFieldCount);
  mxArray* out = vantorel::structOf(
      names, values, vantorel::kScoreFieldCount + kTestFieldCount);
  if (out != nullptr) plhs[0] = out;
}

// True, with the refusal, when argument `position` (from 1) of a
// positional call is the name of a name-value option ('form', 'surrogates',
// ...) rather than the kind it stands in for; 'jitter' is both, and read as
// the kind; 'progress' and 'sequential' are the positional form's own.
bool nameValueOption(const mxArray* argument, int position,
                     std::string& refusal) {
  const std::vector<char> text = vantorel::textOf(argument);
  if (text.empty()) return false;
  const QuietOptions quiet;
  const vantorel::NamedOptions& named = quiet.named;
  const char* names[16] = {};
  std::size_t count = 0;
  for (std::size_t i = 0; i < named.switchCount; ++i) names[count++] = named.switches[i].name;
  for (std::size_t i = 0; i < named.textCount; ++i) names[count++] = named.texts[i].name;
  for (std::size_t i = 0; i < named.numberCount; ++i) names[count++] = named.numbers[i].name;
  for (std::size_t i = 0; i < count; ++i) {
    if (std::strcmp(names[i], "jitter") == 0 ||
        std::strcmp(names[i], "progress") == 0 ||
        std::strcmp(names[i], "sequential") == 0)
      continue;
    vantorel::SwitchOption one[] = {{names[i], false}};
    if (!vantorel::isOptionName(text.data(), one, 1)) continue;
    refusal = "Argument " + std::to_string(position) + " ('" + text.data() +
              "') is an option of the name-value form: give every setting by "
              "name after Fmax (..., 'surrogates', K, 'seed', seed, '" +
              names[i] + "', ...), or K, seed[, kind[, J]] by position with "
              "only 'progress' after them.";
    return true;
  }
  return false;
}

void respond(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[],
             vantorel::HostInterrupt& interrupt) {
  if (isNameValueCall(nrhs, prhs)) {
    respondQuietly(plhs, nrhs, prhs, interrupt);
    return;
  }
  mexPrintf("%s", kEntryLine);
  vantorel::SwitchOption options[] = {
      {"progress", false}, {"sequential", vantorel::kSequentialByDefault}};
  constexpr int kOptionCount = 2;
  const int positional = optionStart(nrhs, prhs, options, kOptionCount);
  std::string refusal;
  for (int i = 7; i < positional && i < 9; ++i)
    if (nameValueOption(prhs[i], i + 1, refusal)) {
      report.fail(vantorel::kUsageError, refusal);
      return;
    }
  if (positional < 7 || positional > 9) {
    report.fail(vantorel::kUsageError, kUsage);
    return;
  }
  if (nlhs > 1) {
    report.fail(vantorel::kUsageError, kOneResult);
    return;
  }

  vantorel::CallArguments call;
  {
    vantorel::ArrayView arguments[5];
    for (int i = 0; i < 5; ++i)
      arguments[i] = vantorel::viewOf(prhs[i], i == 2);
    const vantorel::ConversionResult converted =
        vantorel::convertArguments(arguments, call);
    if (converted.code != vantorel::ConversionCode::kConverted) {
      report.fail(converted.code == vantorel::ConversionCode::kEmptyTrialList
                      ? vantorel::kNotTestedError
                      : vantorel::conversionErrorId(converted.code),
                  vantorel::conversionRefusal(converted));
      return;
    }
  }
  if (call.stampsLookLikeSeconds) {
    report.fail(vantorel::kSecondsError,
                vantorel::secondsRefusal(call.trialLength,
                                         call.samplingFrequency));
    return;
  }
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
    std::string text =
        vantorel::surrogateArgumentMessage(conversion, message, sizeof message);
    while (!text.empty() && text.back() == '\n') text.pop_back();
    report.fail(vantorel::kSurrogateError, text);
    return;
  }

  if (!vantorel::convertOptionArguments(prhs + positional, nrhs - positional,
                                        positional + 1, options, kOptionCount,
                                        "VantorelSignificance", refusal)) {
    report.fail(vantorel::kOptionError, refusal);
    return;
  }

  vantorel::SignificanceSettings settings;
  settings.surrogateCount = surrogates.surrogateCount;
  settings.seed = surrogates.seed;
  settings.kind = surrogates.kind;
  settings.jitter = surrogates.jitter;
  settings.threadCount = 0;  // every core
  settings.sequential = options[1].value;
  settings.drawOnAtOrBelow = vantorel::kOneTestDrawOnLimit;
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
    char reason[512];
    std::string text = "Surrogate test not computed: ";
    if (result.error == vantorel::SignificanceError::kObservedRefused) {
      text += vantorel::estimatorMessage(result.observedFailure, reason,
                                         sizeof reason);
      while (!text.empty() && text.back() == '\n') text.pop_back();
      report.fail(vantorel::estimatorErrorId(result.observedFailure), text);
    } else {
      text += vantorel::significanceMessage(result.error);
      text += ".";
      report.fail(result.error == vantorel::SignificanceError::kOutOfMemory
                      ? vantorel::kMemoryError
                      : vantorel::kNotTestedError,
                  text);
    }
    return;
  }

  mxArray* out = resultStruct(result, surrogates, call.Fmin, call.Fmax);
  if (out == nullptr) {
    report.fail(vantorel::kMemoryError, "Not enough memory; no result was created.");
    return;
  }
  plhs[0] = out;
  if (result.stoppedEarly)
    mexPrintf("Score %.6g, p-value %.6g against %d of up to %d %s surrogates "
              "(seed %llu): stopped once %d scored at least as high.\n",
              static_cast<double>(result.score), result.pValue,
              result.surrogatesUsed, surrogates.surrogateCount,
              vantorel::surrogateKindName(surrogates.kind),
              static_cast<unsigned long long>(surrogates.seed),
              result.exceedances);
  else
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
  // Warnings and a mistake in the call are raised with their identifiers
  // once every owner of the call is gone.
  report.clear();
  vantorel::respondGuarded(respond, nlhs, plhs, nrhs, prhs, kUnexpectedFailure);
  report.raise();
}
