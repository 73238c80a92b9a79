// The vantorel._core extension: checks and converts Python arguments, runs
// one OscillationScoreEstimator computation, or the surrogate test, without
// the GIL and copies the results out. It holds no numerics of its own: the
// rules it shares with the MEX entry are in frontend/, and its refusals of a
// rate, a band or a trial length are the core's.
//
// Calls from several Python threads may run at once: each makes its own
// estimator, and the core serialises what FFTW does not allow on two
// threads at once (signal/windowed_spectrum.cpp).
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <chrono>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#if defined(__GLIBCXX__)
#include <cxxabi.h>
#endif

#include "frontend/result_fields.h"
#include "frontend/results.h"
#include "frontend/surrogate_limits.h"
#include "frontend/time_stamps.h"
#include "frontend/values.h"
#include "scoring/available_cores.h"
#include "scoring/worker_plan.h"
#include "scoring/band_edge.h"
#include "scoring/bands.h"
#include "scoring/binned_trials.h"
#include "scoring/estimator_messages.h"
#include "scoring/estimator_settings.h"
#include "scoring/oscillation_score_estimator.h"
#include "scoring/spike_correlogram.h"
#include "scoring/spike_surrogates.h"
#include "scoring/trial_bootstrap.h"
#include "scoring/trial_set.h"
#include "scoring/score_form.h"
#include "scoring/surrogate_significance.h"
#include "scoring/verdict.h"

namespace py = pybind11;

namespace vantorel {
namespace python {
namespace {

std::string show(double value) { return py::repr(py::float_(value)); }

// The arguments that do not depend on the trials, checked in the order a
// user would fix them: rate, trial length, band, window, the window in the
// trial. The rate and band become floats by the rule the MEX entry uses.
struct Setup {
  float samplingRate = 0.0f;
  float Fmin = 0.0f;
  float Fmax = 0.0f;
  int trialLength = 0;
  int halfWidth = 0;
};

// The form by its name, refused with the forms listed.
FormSettings formOf(const std::string& name, double binSeconds) {
  FormSettings form;
  if (parseScoreForm(name.c_str(), form.form) != kSuccess) {
    char forms[64];
    throw py::value_error(std::string("form must be ") +
                          scoreFormList(forms, sizeof forms) + ", got '" +
                          name + "'");
  }
  form.binSeconds = binSeconds;
  return form;
}

Setup checkSetup(double fs, double fmin, double fmax, double trialLength,
                 bool withTrials, const FormSettings& form = FormSettings()) {
  Setup setup;
  setup.samplingRate = nearestFloat(fs);
  if (!isUsableSamplingRate(setup.samplingRate))
    throw py::value_error("fs must be a positive finite number of Hz, got " +
                          show(fs));
  setup.Fmin = nearestFloat(fmin);
  setup.Fmax = nearestFloat(fmax);
  setup.trialLength = INT_MAX;  // the band and window alone
  if (withTrials &&
      toTimeStamp(trialLength, setup.trialLength) != StampError::kNone)
    throw py::value_error(
        "trial_length must be a finite number of samples within the 32-bit "
        "range, got " +
        show(trialLength));
  const FormCheck checked =
      checkFormSettings(setup.samplingRate, setup.Fmin, setup.Fmax,
                        setup.trialLength, form, setup.halfWidth);
  if (checked.error == FormError::kBinningRefused) {
    char message[512];
    throw py::value_error(
        binningMessage(checked.binning, message, sizeof message));
  }
  if (checked.error != FormError::kNone) {
    char message[512];
    throw py::value_error(formFailureMessage(
        checked.failure, setup.samplingRate, setup.trialLength, form,
        message, sizeof message));
  }
  return setup;
}

// The trials of one call: every item a 1-D array of a real number type,
// converted by the time-stamp rule of every front end into one TrialSet.
class TrialConversion {
 public:
  explicit TrialConversion(const py::list& trials) {
    if (trials.empty()) throw py::value_error("there are no trials");
    if (trials.size() > static_cast<std::size_t>(INT_MAX))
      throw py::value_error("more than 2147483647 trials");
    std::vector<int> counts;
    std::size_t index = 0;
    for (py::handle item : trials) {
      arrays_.push_back(checkedArray(item, index++));
      const py::ssize_t size = arrays_.back().size();
      if (size > INT_MAX)
        throw py::value_error("trial " + std::to_string(index - 1) +
                              ": more than 2147483647 time stamps");
      counts.push_back(static_cast<int>(size));
    }
    set_.layOut(counts.data(), static_cast<int>(counts.size()));
    for (std::size_t i = 0; i < arrays_.size(); ++i) convert(i);
  }
  const TrialSet& set() const { return set_; }

  // Refuses stamps that look like seconds: scoring them truncated would
  // give a plausible number for the wrong data.
  void refuseSeconds(const Setup& setup) const {
    if (!evidence_.looksLikeSeconds(setup.trialLength, setup.samplingRate))
      return;
    throw py::value_error(
        "the time stamps look like seconds, not samples: they have "
        "fractions and all lie within trial_length / fs = " +
        show(SecondsEvidence::trialSeconds(setup.trialLength,
                                           setup.samplingRate)) +
        " s of 0; pass unit=\"s\" (or \"ms\"; --unit s on the command "
        "line), or multiply them by fs");
  }

 private:
  static py::array checkedArray(py::handle item, std::size_t index) {
    const std::string where = "trial " + std::to_string(index) + ": ";
    py::array array = py::array::ensure(item);
    if (!array) throw py::value_error(where + "not an array of time stamps");
    if (array.ndim() != 1)
      throw py::value_error(where + "has " + std::to_string(array.ndim()) +
                            " dimensions (shape " +
                            std::string(py::str(array.attr("shape"))) +
                            "); each trial must be a 1-D array of time "
                            "stamps");
    const char kind = array.dtype().kind();
    if (kind != 'f' && kind != 'i' && kind != 'u')
      throw py::value_error(
          where + "dtype " + std::string(py::str(py::handle(array.dtype()))) +
          " is not a real number type; time stamps must be integers or "
          "floating-point numbers");
    return array;
  }

  void convert(std::size_t i) {
    const py::array& array = arrays_[i];
    const py::dtype dtype = array.dtype();
    switch (dtype.kind()) {
      case 'f':
        if (dtype.itemsize() > static_cast<py::ssize_t>(sizeof(double)))
          return convertAs<long double>(i);
        return convertAs<double>(i);
      case 'i':
        return convertAs<std::int64_t>(i);
      default:
        return convertAs<std::uint64_t>(i);
    }
  }

  // A contiguous copy in T where needed: every integer and float16/32
  // value widens exactly to int64, uint64 or double.
  template <typename T>
  void convertAs(std::size_t i) {
    const py::array& array = arrays_[i];
    auto typed =
        py::array_t<T, py::array::c_style | py::array::forcecast>::ensure(array);
    if (!typed) throw py::error_already_set();
    const T* values = typed.data();
    const int trial = static_cast<int>(i);

    std::size_t bad = 0;
    const StampError error = convertTimeStamps(
        static_cast<std::size_t>(typed.size()),
        [values, this](std::size_t j) {
          evidence_.add(values[j]);  // read once, for both
          return values[j];
        },
        set_.stamps(trial), bad);
    if (error == StampError::kNone) return;
    const std::string where = "trial " + std::to_string(i) + ": ";
    const std::string value =
        py::repr(array.attr("__getitem__")(py::int_(bad)));
    if (error == StampError::kNotFinite)
      throw py::value_error(where + "time stamp " + value + " at position " +
                            std::to_string(bad) + " is not finite");
    throw py::value_error(where + "time stamp " + value + " at position " +
                          std::to_string(bad) +
                          " lies outside the 32-bit range of time stamps "
                          "(-2147483648 to 2147483647 after truncation; "
                          "stamps count samples from the start of their "
                          "trial)");
  }

  std::vector<py::array> arrays_;
  TrialSet set_;
  SecondsEvidence evidence_;
};

py::array_t<double> copyOut(const float* values, int count) {
  py::array_t<double> out(static_cast<py::ssize_t>(count));
  widenInto(values, static_cast<std::size_t>(count), out.mutable_data());
  return out;
}

[[noreturn]] void raiseMemoryError(const char* message) {
  PyErr_SetString(PyExc_MemoryError, message);
  throw py::error_already_set();
}

// A field's value as Python holds it (FieldKind says how): None for a
// missing one.
py::object pythonValue(FieldKind kind, const FieldValue& value) {
  if (value.missing && kind != FieldKind::kFlag && kind != FieldKind::kTexts)
    return py::none();
  switch (kind) {
    case FieldKind::kNumber:
    case FieldKind::kOptionalNumber:
      return py::float_(value.number);
    case FieldKind::kCount:
    case FieldKind::kOptionalCount:
      return py::int_(value.count);
    case FieldKind::kSeed:
      return py::int_(value.seed);
    case FieldKind::kFlag:
      return py::bool_(!value.missing && value.flag);
    case FieldKind::kText:
      return py::str(value.text);
    case FieldKind::kTexts: {
      py::list lines;
      if (value.texts != nullptr)
        for (const std::string& line : *value.texts) lines.append(line);
      return lines;
    }
    case FieldKind::kBin:
      return py::int_(value.bins[0]);
    case FieldKind::kBinPair:
      return py::make_tuple(value.bins[0], value.bins[1]);
    case FieldKind::kPair:
      return py::make_tuple(value.pair[0], value.pair[1]);
    case FieldKind::kFloats:
      return copyOut(value.floats, static_cast<int>(value.size));
    case FieldKind::kFrequencyGrid:
    case FieldKind::kLagGrid:
      break;  // no row with a Python name has them
  }
  return py::none();
}

// The score's fields with a Python name (kScoreFields); the interval's only
// when it was asked for.
void addScoreFields(py::dict& result, const ScoreView& view) {
  for (const ScoreField& field : kScoreFields) {
    if (field.snake == nullptr) continue;
    if ((field.group & kIntervalField) != 0 && view.interval == nullptr)
      continue;
    result[field.snake] = pythonValue(field.kind, field.get(view));
  }
}

// The estimator's warnings, each as one line.
std::vector<std::string> warningLines(const EstimatorDiagnostics& found) {
  std::vector<std::string> lines;
  const unsigned flags = estimatorWarnings(found);
  char line[512];
  for (unsigned flag : kAllEstimatorWarnings)
    if (flags & flag)
      lines.push_back(estimatorWarningMessage(flag, found, line, sizeof line));
  return lines;
}

// The Python threads whose computations are to stop (by their
// threading.get_ident()): a computation run by one of them, or started by
// one while it is listed, ends at the next question of its progress hook
// and raises RuntimeError. A command stops its own worker threads so before
// it leaves on an error, and lists them no more once they are joined.
std::mutex stoppedMutex;
std::set<unsigned long> stoppedThreads;

bool threadStopped(unsigned long thread) {
  const std::lock_guard<std::mutex> lock(stoppedMutex);
  return stoppedThreads.count(thread) != 0;
}

void stopThreads(const std::vector<unsigned long>& threads, bool stop) {
  const std::lock_guard<std::mutex> lock(stoppedMutex);
  for (unsigned long thread : threads) {
    if (stop)
      stoppedThreads.insert(thread);
    else
      stoppedThreads.erase(thread);
  }
}

// Ctrl-C during a compute, which runs without the GIL: the core asks
// between trials and between surrogates, always on the calling thread;
// the hook takes the GIL for a moment and lets Python run its signal
// handlers. An exception they raise (KeyboardInterrupt, or whatever a
// handler raises) stops the compute and is raised once it has returned,
// every worker joined. On a thread other than the main one Python runs no
// handlers, and only stopThreads stops it.
// A progress callable, when given, is called with (done, total) on each
// question, under the GIL; an exception it raises stops the compute as a
// signal handler's does.
struct PythonSignals {
  unsigned long thread = PyThread_get_thread_ident();
  bool raised = false;
  bool halted = false;
  py::object progress = py::none();
};

bool untilPythonSignal(void* context, std::int64_t done, std::int64_t total) {
  PythonSignals& signals = *static_cast<PythonSignals*>(context);
  if (signals.raised || signals.halted) return false;
  if (threadStopped(signals.thread)) {
    signals.halted = true;
    return false;
  }
  py::gil_scoped_acquire acquire;
  if (PyErr_CheckSignals() != 0) {
    signals.raised = true;
  } else if (!signals.progress.is_none()) {
    try {
      signals.progress(done, total);
    } catch (py::error_already_set& error) {
      error.restore();  // raised again once the compute has returned
      signals.raised = true;
    }
  }
  return !signals.raised;
}

// After a compute: the exception a signal handler raised, or the stop of
// stopThreads.
void raiseIfStopped(const PythonSignals& signals) {
  if (signals.raised) throw py::error_already_set();
  if (signals.halted) {
    PyErr_SetString(PyExc_RuntimeError,
                    "stopped: the command that ran this computation is "
                    "leaving on an error");
    throw py::error_already_set();
  }
}

// A thread that the exiting interpreter ends (Python ends a daemon thread
// with pthread_exit when it asks for the GIL during the interpreter's
// exit) is kept here instead, idle until the process ends: its unwinding
// would pass through destructors, where it ends the process with
// std::terminate, and would release Python objects without the GIL.
[[noreturn]] void parkUntilExit() {
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

// Runs compute() without the GIL and takes the GIL back, by calls rather
// than by a scope guard, for the reason above: an ending thread's forced
// unwinding, from the progress hook (after the core has halted and joined
// its workers) or from taking the GIL back, stops here.
template <class Compute>
Status withoutGil(Compute&& compute) {
  PyThreadState* state = PyEval_SaveThread();
  Status status = kFailure;
  try {
    status = compute();
#if defined(__GLIBCXX__)
  } catch (abi::__forced_unwind&) {
    parkUntilExit();
#endif
  } catch (...) {
    PyEval_RestoreThread(state);
    throw;
  }
#if defined(__GLIBCXX__)
  try {
    PyEval_RestoreThread(state);
  } catch (abi::__forced_unwind&) {
    parkUntilExit();
  }
#else
  PyEval_RestoreThread(state);
#endif
  return status;
}

// The test's form, the bin width (None in the classic form) and the rate
// its surrogates were scored at.
void addForm(py::dict& result, const FormRate& rate) {
  result["form"] = scoreFormName(rate.form);
  result["bin_seconds"] = rate.form == ScoreForm::kRobust
                              ? py::object(py::float_(rate.binSeconds))
                              : py::object(py::none());
  result["rate"] = static_cast<double>(rate.rate);
}

// threads arrives checked by the Python wrapper (0 for every core). In the
// robust form the overlap correction is always on.
py::dict score(const py::list& trials, double fs, double trialLength,
               double fmin, double fmax, int threads, bool overlapCorrection,
               const std::string& formName, double binSeconds, bool interval) {
  FormSettings form = formOf(formName, binSeconds);
  if (interval && form.form != ScoreForm::kRobust)
    throw py::value_error(
        "interval is formed in the robust form only, got form='" + formName +
        "'");
  form.interval = interval;
  const Setup setup = checkSetup(fs, fmin, fmax, trialLength, true, form);
  const TrialConversion conversion(trials);
  conversion.refuseSeconds(setup);
  const TrialSet& set = conversion.set();

  PythonSignals signals;
  EstimatorOptions options;
  options.threadCount = threads;
  options.overlapCorrection = overlapCorrection;
  if (threads < 0)
    throw py::value_error("threads must be 0 (every core) or more");
  FormScore scored;
  const Status status = withoutGil([&] {
    return scoreInForm(set.trains(), set.counts(), set.count(),
                       setup.trialLength, setup.samplingRate, setup.Fmin,
                       setup.Fmax, form, options,
                       {untilPythonSignal, &signals}, scored);
  });
  raiseIfStopped(signals);
  if (status != kSuccess) {
    char message[512];
    formScoreMessage(scored, message, sizeof message);
    if (scored.failure.error == EstimatorError::kOutOfMemory ||
        scored.binning.error == BinningError::kOutOfMemory)
      raiseMemoryError(message);
    throw py::value_error(message);
  }

  const OscillationScoreEstimator& estimator = *scored.estimator;
  const EstimatorDiagnostics& found = estimator.diagnostics();
  const std::vector<std::string> warnings = warningLines(found);
  ScoreView view;
  view.estimator = &estimator;
  view.scored = found.averageError == ScorerError::kNone;
  view.Fmin = setup.Fmin;
  view.Fmax = setup.Fmax;
  view.form = scored.rate.form;
  view.binSeconds = scored.rate.binSeconds;
  view.rate = scored.rate.rate;
  view.interval = interval ? &scored.interval : nullptr;
  view.reason = view.scored ? nullptr : scorerReason(found.averageError);
  view.warnings = &warnings;
  py::dict result;
  addScoreFields(result, view);
  return result;
}

// The surrogate settings arrive checked by the Python wrapper (whole
// numbers in range, a known kind); the core checks them again, and any
// refusal it makes is a ValueError.
py::dict significance(const py::list& trials, double fs, double trialLength,
                      double fmin, double fmax, int surrogates,
                      std::uint64_t seed, const std::string& kind, int jitter,
                      int threads, bool overlapCorrection,
                      const std::string& formName, double binSeconds,
                      const py::object& progress, bool sequential,
                      double drawOnAtOrBelow) {
  const FormSettings form = formOf(formName, binSeconds);
  const Setup setup = checkSetup(fs, fmin, fmax, trialLength, true, form);
  const TrialConversion conversion(trials);
  conversion.refuseSeconds(setup);
  const TrialSet& set = conversion.set();
  SignificanceSettings settings;
  settings.surrogateCount = surrogates;
  settings.seed = seed;
  if (parseSurrogateKind(kind.c_str(), settings.kind) != kSuccess) {
    char kinds[128];
    throw py::value_error(std::string("kind must be ") +
                          surrogateKindList(kinds, sizeof kinds) + ", got '" +
                          kind + "'");
  }
  settings.jitter = jitter;
  settings.threadCount = threads;
  settings.sequential = sequential;
  settings.drawOnAtOrBelow = drawOnAtOrBelow;
  PythonSignals signals;
  signals.progress = progress;
  settings.progress = {untilPythonSignal, &signals};
  settings.overlapCorrection = overlapCorrection;

  FormSignificance tested;
  const SignificanceResult& result = tested.result;
  const Status status = withoutGil([&] {
    return significanceInForm(set.trains(), set.counts(), set.count(),
                              setup.trialLength, setup.samplingRate,
                              setup.Fmin, setup.Fmax, form, settings, tested);
  });
  raiseIfStopped(signals);
  if (status != kSuccess) {
    if (result.error == SignificanceError::kObservedRefused) {
      char message[512];
      throw py::value_error(formFailureMessage(
          result.observedFailure, setup.samplingRate, setup.trialLength,
          form, message, sizeof message));
    }
    if (tested.binning.error != BinningError::kNone) {
      char message[512];
      binningMessage(tested.binning, message, sizeof message);
      if (tested.binning.error == BinningError::kOutOfMemory)
        raiseMemoryError(message);
      throw py::value_error(message);
    }
    const char* message = significanceMessage(result.error);
    if (result.error == SignificanceError::kOutOfMemory ||
        result.error == SignificanceError::kSurrogateFailed)
      raiseMemoryError(message);
    throw py::value_error(message);
  }

  TestView view;
  view.result = &result;
  view.known = true;
  view.surrogateCount = settings.surrogateCount;
  view.seed = settings.seed;
  view.kind = settings.kind;
  view.jitter = settings.jitter;
  view.jitterUsed = tested.jitter;
  view.Fmin = setup.Fmin;
  view.Fmax = setup.Fmax;
  py::dict out;
  for (const TestField& field : kTestFields)
    if (field.snake != nullptr)
      out[field.snake] = pythonValue(field.kind, field.get(view));
  addForm(out, tested.rate);
  return out;
}

int halfWidth(double fs, double fmin, double fmax, const std::string& form,
              double binSeconds) {
  return checkSetup(fs, fmin, fmax, 0.0, false, formOf(form, binSeconds))
      .halfWidth;
}

// Raises the ValueError that score would raise for these settings, before
// any trial is read; returns M (at the binned rate in the robust form).
int checkSettings(double fs, double fmin, double fmax, double trialLength,
                  const std::string& form, double binSeconds) {
  return checkSetup(fs, fmin, fmax, trialLength, true,
                    formOf(form, binSeconds))
      .halfWidth;
}

// A band's window M, the shortest trial that holds it and the trials back
// to back it gets without a length, in samples at fs; the ValueError
// check_settings raises for a band the rate cannot hold.
py::tuple bandTrials(double fs, double fmin, double fmax,
                     const std::string& formName, double binSeconds) {
  const FormSettings form = formOf(formName, binSeconds);
  const Setup setup = checkSetup(fs, fmin, fmax, 0.0, false, form);
  BandTrials trials;
  if (vantorel::bandTrials(fs, setup.Fmin, setup.Fmax, form, trials) != 0)
    throw py::value_error("the trials that hold the band " + show(fmin) +
                          "-" + show(fmax) + " Hz at " + show(fs) +
                          " Hz pass 2147483647 samples");
  return py::make_tuple(trials.halfWidth, trials.shortest, trials.length);
}

// Whether trials of trial_length samples at fs hold the band's window.
bool holdsBand(double fs, double fmin, double fmax, double trialLength,
               const std::string& formName, double binSeconds) {
  const FormSettings form = formOf(formName, binSeconds);
  const float samplingRate = nearestFloat(fs);
  int length = 0;
  if (!isUsableSamplingRate(samplingRate) ||
      toTimeStamp(trialLength, length) != StampError::kNone)
    return false;
  return vantorel::holdsBand(samplingRate, nearestFloat(fmin),
                             nearestFloat(fmax), length, form);
}

// The verdict's text. value is the deciding q or p (None reads NaN);
// band_edge "none", "lower" or "upper".
std::string verdict(bool failed, bool scored, bool tested,
                    std::optional<double> value, const std::string& edgeName) {
  BandEdge edge = BandEdge::kNone;
  if (!parseBandEdge(edgeName.c_str(), edge))
    throw py::value_error("band_edge must be 'none', 'lower' or 'upper', got '" +
                          edgeName + "'");
  const double deciding =
      value.has_value() ? *value : std::numeric_limits<double>::quiet_NaN();
  return verdictText(verdictOf(failed, scored, tested, deciding, edge));
}

// The note of a unit's row, by the core's composer (unitNote).
std::string unitNoteOf(bool scored, const std::optional<std::string>& reason,
                       const std::vector<std::string>& warnings,
                       const std::optional<std::string>& untestable,
                       bool testRefused, const std::string& advice,
                       bool positive) {
  NoteFacts facts;
  facts.advice = advice.c_str();
  facts.positive = positive;
  facts.scored = scored;
  facts.reason = reason ? reason->c_str() : nullptr;
  facts.testRefused = testRefused;
  facts.untestable = untestable ? untestable->c_str() : nullptr;
  facts.warnings = &warnings;
  return unitNote(facts);
}

// A unit's bands as the core's summary reads them: each a (label, fmin,
// fmax, verdict text, frequency, score).
using BandTuples = std::vector<
    std::tuple<std::string, double, double, std::string, double, double>>;

std::vector<BandFacts> bandFactsOf(const BandTuples& bands) {
  std::vector<BandFacts> facts;
  for (const auto& [label, fmin, fmax, said, frequency, score] : bands) {
    BandFacts band;
    band.label = label;
    band.fmin = fmin;
    band.fmax = fmax;
    if (!parseVerdict(said.c_str(), band.verdict))
      throw py::value_error("unknown verdict '" + said + "'");
    band.frequency = frequency;
    band.score = score;
    facts.push_back(band);
  }
  return facts;
}

// The summary line of a unit's bands, by the core's composer
// (unitSummary), each band's role in it and where its rhythm is named
// (summaryRoles: an index, -1 for none), in the bands' order.
std::tuple<std::string, std::vector<std::string>, std::vector<long long>>
unitSummaryOf(const BandTuples& bands) {
  const std::vector<BandFacts> facts = bandFactsOf(bands);
  std::vector<std::string> roles;
  std::vector<long long> namedIn;
  for (const SummaryRole& role : summaryRoles(facts)) {
    roles.push_back(bandRoleName(role.role));
    namedIn.push_back(role.namedIn);
  }
  return {unitSummary(facts), roles, namedIn};
}

// How a field's kind is named to Python: a bin counts from 0 here and from
// 1 in the MEX struct, the rest reads the same in both.
const char* kindName(FieldKind kind) {
  switch (kind) {
    case FieldKind::kBin: return "bin";
    case FieldKind::kBinPair: return "bin pair";
    case FieldKind::kFloats: return "array";
    case FieldKind::kFrequencyGrid:
    case FieldKind::kLagGrid: return "grid";
    case FieldKind::kTexts: return "texts";
    case FieldKind::kText: return "text";
    case FieldKind::kFlag: return "flag";
    case FieldKind::kSeed: return "seed";
    case FieldKind::kPair: return "pair";
    case FieldKind::kNumber:
    case FieldKind::kOptionalNumber: return "number";
    case FieldKind::kCount:
    case FieldKind::kOptionalCount: return "count";
  }
  return "number";
}

// (Python name, MEX name, kind) of each row of a field table; None where a
// front end leaves the field out.
template <typename Row, std::size_t N>
py::tuple fieldNames(const Row (&rows)[N]) {
  py::list names;
  const auto name = [](const char* text) {
    return text != nullptr ? py::object(py::str(text)) : py::object(py::none());
  };
  for (const Row& row : rows)
    names.append(py::make_tuple(name(row.snake), name(row.camel), kindName(row.kind)));
  return py::tuple(names);
}

}  // namespace
}  // namespace python
}  // namespace vantorel

PYBIND11_MODULE(_core, module) {
  module.doc() = "Compiled core of the vantorel package; use vantorel.score.";
  module.def("score", &vantorel::python::score, py::arg("trials"),
             py::arg("fs"), py::arg("trial_length"), py::arg("fmin"),
             py::arg("fmax"), py::arg("threads") = 1,
             py::arg("overlap_correction") = false,
             py::arg("form") = "classic",
             py::arg("bin_seconds") = vantorel::kDefaultBinSeconds,
             py::arg("interval") = false,
             "Scores one neuron; returns a dict of the estimator's results. "
             "threads: workers for the trials, 0 for every core. form: "
             "'classic' (the stamps at fs) or 'robust' (the stamps counted in "
             "bins of bin_seconds, scored at the binned rate with the overlap "
             "correction always on; overlap_correction is then not read). "
             "The arrays are at result['rate']. interval (robust form only): "
             "also the percentile bootstrap's 95 % intervals over trials, "
             "score_low/score_high and frequency_low/frequency_high (None "
             "with fewer than 3 trials in the average or when not "
             "determined, interval_note saying why), and interval_trials, "
             "the trials resampled.");
  module.def("significance", &vantorel::python::significance,
             py::arg("trials"), py::arg("fs"), py::arg("trial_length"),
             py::arg("fmin"), py::arg("fmax"), py::arg("surrogates"),
             py::arg("seed"), py::arg("kind"), py::arg("jitter"),
             py::arg("threads"), py::arg("overlap_correction") = false,
             py::arg("form") = "classic",
             py::arg("bin_seconds") = vantorel::kDefaultBinSeconds,
             py::arg("progress") = py::none(),
             py::arg("sequential") = vantorel::kSequentialByDefault,
             py::arg("draw_on_at_or_below") = 0.0,
             "Surrogate test of one neuron's score; returns a dict of its "
             "results. Use vantorel.significance, which checks the settings. "
             "sequential: stop once SEQUENTIAL_EXCEEDANCES surrogates have "
             "scored at least as high (p = h / l, surrogates_used l), else "
             "all K. draw_on_at_or_below: a stopped test whose p is at or "
             "below it draws on to K (ONE_TEST_DRAW_ON for a test on its "
             "own; 0, never, for a run over units, which draws on by q). "
             "progress: None, or called with (surrogates done, K) as the "
             "test runs, about every 20 ms; what it raises stops the test. "
             "In the robust form the surrogates are made and scored on the "
             "binned trains at the binned rate, a jitter given in samples of "
             "fs turned into whole bins (jitter_used).");
  module.def("available_cores", &vantorel::availableCores,
             "The cores this process may run on (its CPU affinity mask and "
             "cgroup CPU quota): what a thread count of 0 means.");
  module.def(
      "plan_threads",
      [](int requested, int halfWidth) {
        const vantorel::WorkerPlan plan =
            vantorel::planWorkersAt(requested, halfWidth);
        char text[400];
        vantorel::workerPlanMessage(plan, text, sizeof text);
        return py::make_tuple(plan.workers, std::string(text),
                              plan.bytesPerWorker);
      },
      py::arg("requested"), py::arg("half_width"),
      "(threads, warning, bytes a thread) of a run asking for `requested` "
      "threads (0: every core) at correlogram half-width half_width: within "
      "the cores and within the memory this process may still take (cgroup "
      "memory.max, RLIMIT_AS); the warning is empty unless that is fewer "
      "than asked.");
  module.def("half_width", &vantorel::python::halfWidth, py::arg("fs"),
             py::arg("fmin"), py::arg("fmax"), py::arg("form") = "classic",
             py::arg("bin_seconds") = vantorel::kDefaultBinSeconds,
             "Correlogram half-width M, in samples at the form's rate, for a "
             "rate and a band.");
  module.def("check_settings", &vantorel::python::checkSettings, py::arg("fs"),
             py::arg("fmin"), py::arg("fmax"), py::arg("trial_length"),
             py::arg("form") = "classic",
             py::arg("bin_seconds") = vantorel::kDefaultBinSeconds,
             "Raises the ValueError score would raise for these settings; "
             "returns M.");
  py::list standardBands;
  for (const vantorel::NamedBand& band : vantorel::kStandardBands)
    standardBands.append(py::make_tuple(band.name, band.Fmin, band.Fmax));
  module.attr("STANDARD_BANDS") = py::tuple(standardBands);
  module.attr("SHORTEST_BAND_TRIAL_SECONDS") =
      vantorel::kShortestBandTrialSeconds;
  module.def("band_label", &vantorel::customBandLabel, py::arg("fmin"),
             py::arg("fmax"), "The label of a band of its own edges: "
             "\"%g-%g\".");
  module.def("band_fits", &vantorel::bandFitsBelow, py::arg("fmax"),
             py::arg("nyquist"),
             "Whether a band up to fmax Hz fits below nyquist Hz.");
  module.def("band_trials", &vantorel::python::bandTrials, py::arg("fs"),
             py::arg("fmin"), py::arg("fmax"), py::arg("form") = "classic",
             py::arg("bin_seconds") = vantorel::kDefaultBinSeconds,
             "(M, the shortest trial that holds it, the trials back to "
             "back a band gets), samples at fs; ValueError for a band the "
             "rate cannot hold.");
  module.def("holds_band", &vantorel::python::holdsBand, py::arg("fs"),
             py::arg("fmin"), py::arg("fmax"), py::arg("trial_length"),
             py::arg("form") = "classic",
             py::arg("bin_seconds") = vantorel::kDefaultBinSeconds,
             "Whether trials of trial_length samples hold the band's "
             "window.");
  module.def("verdict", &vantorel::python::verdict, py::arg("failed"),
             py::arg("scored"), py::arg("tested"), py::arg("value"),
             py::arg("band_edge"),
             "The verdict on one unit: failed (unreadable or its run failed), "
             "scored (the average scored), tested (K > 0), value (q over "
             "several units, p for one; NaN or None: not testable) and "
             "band_edge ('none', 'lower' or 'upper'). Positive at value <= "
             "0.05. One of VERDICTS.");
  module.def("unit_note", &vantorel::python::unitNoteOf, py::arg("scored"),
             py::arg("reason"), py::arg("warnings"),
             py::arg("untestable_reason") = py::none(),
             py::arg("test_refused") = false, py::arg("advice") = "",
             py::arg("positive") = false,
             "The note of a unit's row: 'not scored: ' and the reason, 'not "
             "tested: ' and the reason (test_refused: the test asked for "
             "could not run), else the warnings, the band edge's advice "
             "when the test was positive, then 'not testable: ' and why, "
             "joined by '; '.");
  module.def("unit_summary", &vantorel::python::unitSummaryOf,
             py::arg("bands"),
             "The line that says where a unit is rhythmic, from its bands: "
             "(label, fmin, fmax, verdict, frequency, score) each; "
             "'rhythmic: delta 1.83 Hz, theta 7.81 Hz' or 'not rhythmic in "
             "any band tested'; and each band's role in it, in the bands' "
             "order: 'named' (its rhythm named), 'elsewhere' (its rhythm "
             "one named in another band), 'aside' (said in brackets) or "
             "'none'; and for each 'elsewhere' band the index of the band "
             "that names its rhythm (-1 for the others).");
  module.def(
      "stop_threads",
      [](const std::vector<unsigned long>& threads, bool stop) {
        vantorel::python::stopThreads(threads, stop);
      },
      py::arg("threads"), py::arg("stop") = true,
      "Lists the Python threads (threading.get_ident()) whose computations "
      "stop at once and raise RuntimeError, those running and those they "
      "start while listed; stop=False lists them no more.");
  py::list verdicts;
  for (vantorel::Verdict v : vantorel::kAllVerdicts)
    verdicts.append(vantorel::verdictText(v));
  module.attr("VERDICTS") = py::tuple(verdicts);
  py::list forms;
  py::dict formKinds;
  for (const vantorel::ScoreFormInfo& info : vantorel::kScoreForms) {
    forms.append(info.name);
    formKinds[info.name] = vantorel::surrogateKindName(info.defaultKind);
  }
  module.attr("FORMS") = py::tuple(forms);
  // The surrogate kind each form is tested with when none is asked for.
  module.attr("FORM_DEFAULT_KINDS") = formKinds;
  // The defaults every front end starts from.
  py::dict defaults;
  defaults["surrogates"] = vantorel::kDefaultSurrogateCount;
  defaults["seed"] = vantorel::kDefaultSurrogateSeed;
  defaults["bin_seconds"] = vantorel::kDefaultBinSeconds;
  defaults["sequential"] = vantorel::kSequentialByDefault;
  module.attr("DEFAULTS") = defaults;
  // The result tables' (Python name, MEX name, kind), in their order.
  module.attr("SCORE_FIELDS") = vantorel::python::fieldNames(vantorel::kScoreFields);
  module.attr("TEST_FIELDS") = vantorel::python::fieldNames(vantorel::kTestFields);
  module.attr("ALPHA") = vantorel::kVerdictAlpha;
  module.attr("MAX_SURROGATES") = vantorel::kMaxSurrogateCount;
  // h of the sequential rule: a test stops once h surrogates have scored at
  // least as high as the trials.
  module.attr("SEQUENTIAL_EXCEEDANCES") = vantorel::kDefaultSequentialExceedances;
  // A test on its own that stops at p at or below this draws on to K.
  module.attr("ONE_TEST_DRAW_ON") = vantorel::kOneTestDrawOnLimit;
  module.attr("MAX_THREADS") = vantorel::kMaxThreadCount;
  module.attr("MAX_JITTER") = vantorel::kMaxJitter;
  // The surrogate kinds' names in the core's order, and those of the kinds
  // that need a jitter.
  py::list kinds;
  py::list jitterKinds;
  py::dict kindDescriptions;
  for (const vantorel::SurrogateKindInfo& info : vantorel::kSurrogateKinds) {
    kinds.append(info.name);
    if (info.needsJitter) jitterKinds.append(info.name);
    kindDescriptions[info.name] = info.description;
  }
  module.attr("KINDS") = py::tuple(kinds);
  module.attr("JITTER_KINDS") = py::tuple(jitterKinds);
  // What each kind keeps and breaks, one line each, for help texts.
  module.attr("KIND_DESCRIPTIONS") = kindDescriptions;
  module.attr("MAX_TRIAL_LENGTH") = INT_MAX;  // a trial length is an int
}
