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

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "frontend/results.h"
#include "frontend/surrogate_limits.h"
#include "frontend/time_stamps.h"
#include "frontend/values.h"
#include "scoring/estimator_messages.h"
#include "scoring/estimator_settings.h"
#include "scoring/oscillation_score_estimator.h"
#include "scoring/spike_correlogram.h"
#include "scoring/spike_surrogates.h"
#include "scoring/trial_set.h"
#include "scoring/surrogate_significance.h"

namespace py = pybind11;

namespace vantorel {
namespace python {
namespace {

std::string show(double value) { return py::repr(py::float_(value)); }

// The core's reason for refusing a rate, a band and a trial length, as a
// ValueError.
[[noreturn]] void refuse(const EstimatorFailure& failure) {
  char message[512];
  throw py::value_error(estimatorMessage(failure, message, sizeof message));
}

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

Setup checkSetup(double fs, double fmin, double fmax, double trialLength,
                 bool withTrials) {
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
  const EstimatorFailure failure =
      checkEstimatorSettings(setup.samplingRate, setup.Fmin, setup.Fmax,
                             setup.trialLength, setup.halfWidth);
  if (failure.error != EstimatorError::kNone) refuse(failure);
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

// As the MEX entry returns it.
double clampedFrequency(float frequency, const Setup& setup) {
  return static_cast<double>(
      clampFrequency(frequency, setup.Fmin, setup.Fmax));
}

// What the estimator found beside its results: the average's reason when
// unscored, its peak bounds, the flattened fraction, the trials' scores and
// counts, and the warnings, each as one line.
void addDiagnostics(py::dict& result, const EstimatorDiagnostics& found) {
  result["reason"] = found.averageError == ScorerError::kNone
                         ? py::object(py::none())
                         : py::object(py::str(scorerReason(found.averageError)));
  result["peak_bounds"] =
      found.peakLeft >= 0 ? py::object(py::make_tuple(found.peakLeft, found.peakRight))
                          : py::object(py::none());
  result["flattened_fraction"] = found.flattenedFraction;
  result["trial_scores"] = copyOut(found.trialScores.data(),
                                   static_cast<int>(found.trialScores.size()));
  result["qualifying_trials"] = found.qualifyingTrials;
  result["empty_trials"] = found.emptyTrials;
  result["unscorable_trials"] = found.unscorableTrials;
  result["spike_count"] = found.spikeTotal;
  result["overlap_corrected"] = found.overlapCorrected;
  py::list warnings;
  const unsigned flags = estimatorWarnings(found);
  char line[512];
  for (unsigned flag : kAllEstimatorWarnings)
    if (flags & flag)
      warnings.append(estimatorWarningMessage(flag, found, line, sizeof line));
  result["warnings"] = warnings;
}

// Ctrl-C during a compute, which runs without the GIL: the core asks
// between trials and between surrogates, always on the calling thread;
// the hook takes the GIL for a moment and lets Python run its signal
// handlers. An exception they raise (KeyboardInterrupt) stops the compute
// and is raised once it has returned, every worker joined. On a thread
// other than the main one Python runs no handlers, and nothing stops.
struct PythonSignals {
  bool raised = false;
};

bool untilPythonSignal(void* context, std::int64_t, std::int64_t) {
  PythonSignals& signals = *static_cast<PythonSignals*>(context);
  if (signals.raised) return false;
  py::gil_scoped_acquire acquire;
  if (PyErr_CheckSignals() != 0) signals.raised = true;
  return !signals.raised;
}

// threads arrives checked by the Python wrapper (0 for every core).
py::dict score(const py::list& trials, double fs, double trialLength,
               double fmin, double fmax, int threads, bool overlapCorrection) {
  const Setup setup = checkSetup(fs, fmin, fmax, trialLength, true);
  const TrialConversion conversion(trials);
  conversion.refuseSeconds(setup);
  const TrialSet& set = conversion.set();

  OscillationScoreEstimator estimator(setup.samplingRate);
  PythonSignals signals;
  estimator.setProgress({untilPythonSignal, &signals});
  EstimatorOptions options;
  options.threadCount = threads;
  options.overlapCorrection = overlapCorrection;
  if (estimator.setOptions(options) != kSuccess)
    throw py::value_error("threads must be 0 (every core) or more");
  Status status = kFailure;
  {
    py::gil_scoped_release release;
    status = estimator.compute(set.trains(), set.counts(), set.count(),
                               setup.trialLength, setup.Fmin, setup.Fmax);
  }
  if (signals.raised) throw py::error_already_set();
  if (status != kSuccess) {
    char message[512];
    estimatorMessage(estimator.failure(), message, sizeof message);
    if (estimator.failure().error == EstimatorError::kOutOfMemory)
      raiseMemoryError(message);
    throw py::value_error(message);
  }

  const int m = estimator.halfWidth();
  py::dict result;
  result["score"] = static_cast<double>(estimator.score());
  result["confidence"] = static_cast<double>(estimator.confidence());
  result["frequency"] = clampedFrequency(estimator.frequency(), setup);
  result["half_width"] = m;
  result["sampling_rate"] = static_cast<double>(estimator.samplingRate());
  result["spectrum"] = copyOut(estimator.spectrum(), m);
  result["averaged"] = copyOut(estimator.averagedCorrelogram(), 2 * m + 1);
  result["flattened"] = copyOut(estimator.flattenedCorrelogram(), 2 * m + 1);
  addDiagnostics(result, estimator.diagnostics());
  return result;
}

// The surrogate settings arrive checked by the Python wrapper (whole
// numbers in range, a known kind); the core checks them again, and any
// refusal it makes is a ValueError.
py::dict significance(const py::list& trials, double fs, double trialLength,
                      double fmin, double fmax, int surrogates,
                      std::uint64_t seed, const std::string& kind, int jitter,
                      int threads, bool overlapCorrection) {
  const Setup setup = checkSetup(fs, fmin, fmax, trialLength, true);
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
  PythonSignals signals;
  settings.progress = {untilPythonSignal, &signals};
  settings.overlapCorrection = overlapCorrection;

  SignificanceResult result;
  Status status = kFailure;
  {
    py::gil_scoped_release release;
    status = surrogateSignificance(set.trains(), set.counts(), set.count(),
                                   setup.trialLength, setup.samplingRate,
                                   setup.Fmin, setup.Fmax, settings, result);
  }
  if (signals.raised) throw py::error_already_set();
  if (status != kSuccess) {
    if (result.error == SignificanceError::kObservedRefused)
      refuse(result.observedFailure);
    const char* message = significanceMessage(result.error);
    if (result.error == SignificanceError::kOutOfMemory ||
        result.error == SignificanceError::kSurrogateFailed)
      raiseMemoryError(message);
    throw py::value_error(message);
  }

  py::dict out;
  out["score"] = static_cast<double>(result.score);
  out["confidence"] = static_cast<double>(result.confidence);
  out["frequency"] = clampedFrequency(result.frequency, setup);
  out["surrogate_mean"] = result.surrogateMean;
  out["surrogate_sd"] = result.surrogateSd;
  out["z"] = result.z;
  out["p_value"] = result.pValue;
  out["surrogate_scores"] = copyOut(
      result.surrogateScores.data(),
      static_cast<int>(result.surrogateScores.size()));
  out["exceedances"] = result.exceedances;
  out["unscorable"] = result.unscorable;
  out["threads_used"] = result.threadsUsed;
  return out;
}

int halfWidth(double fs, double fmin, double fmax) {
  return checkSetup(fs, fmin, fmax, 0.0, false).halfWidth;
}

// Raises the ValueError that score would raise for these settings, before
// any trial is read; returns M.
int checkSettings(double fs, double fmin, double fmax, double trialLength) {
  return checkSetup(fs, fmin, fmax, trialLength, true).halfWidth;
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
             "Scores one neuron; returns a dict of the estimator's results. "
             "threads: workers for the trials, 0 for every core.");
  module.def("significance", &vantorel::python::significance,
             py::arg("trials"), py::arg("fs"), py::arg("trial_length"),
             py::arg("fmin"), py::arg("fmax"), py::arg("surrogates"),
             py::arg("seed"), py::arg("kind"), py::arg("jitter"),
             py::arg("threads"), py::arg("overlap_correction") = false,
             "Surrogate test of one neuron's score; returns a dict of its "
             "results. Use vantorel.significance, which checks the settings.");
  module.def("half_width", &vantorel::python::halfWidth, py::arg("fs"),
             py::arg("fmin"), py::arg("fmax"),
             "Correlogram half-width M, in samples, for a rate and a band.");
  module.def("check_settings", &vantorel::python::checkSettings, py::arg("fs"),
             py::arg("fmin"), py::arg("fmax"), py::arg("trial_length"),
             "Raises the ValueError score would raise for these settings; "
             "returns M.");
  module.attr("MAX_SURROGATES") = vantorel::kMaxSurrogateCount;
  module.attr("MAX_THREADS") = vantorel::kMaxThreadCount;
  module.attr("MAX_JITTER") = vantorel::kMaxJitter;
  // The surrogate kinds' names in the core's order, and those of the kinds
  // that need a jitter.
  py::list kinds;
  py::list jitterKinds;
  for (const vantorel::SurrogateKindInfo& info : vantorel::kSurrogateKinds) {
    kinds.append(info.name);
    if (info.needsJitter) jitterKinds.append(info.name);
  }
  module.attr("KINDS") = py::tuple(kinds);
  module.attr("JITTER_KINDS") = py::tuple(jitterKinds);
  module.attr("MAX_TRIAL_LENGTH") = INT_MAX;  // a trial length is an int
}
