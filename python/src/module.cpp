// The vantorel._core extension: checks and converts Python arguments, runs
// one OscillationScoreEstimator computation, or the surrogate test, without
// the GIL and copies the results out. It holds no numerics of its own; the
// frequency is clamped into the band by the MEX entry's rule
// (frontend/frequency.h).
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
#include "python/src/converted_trials.h"
#include "scoring/oscillation_score_estimator.h"
#include "scoring/spike_correlogram.h"
#include "scoring/spike_surrogates.h"
#include "scoring/surrogate_significance.h"

namespace py = pybind11;

namespace vantorel {
namespace python {
namespace {

std::string show(double value) { return py::repr(py::float_(value)); }

// The nearest single-precision value, as the MEX entry converts the rate
// and the band; a value beyond the float range is refused, not cast.
float toSingle(double value, const char* name) {
  if (!std::isfinite(value) || std::fabs(value) > FLT_MAX)
    throw py::value_error(std::string(name) +
                          " must be a finite number that single precision "
                          "can hold, got " +
                          show(value));
  return static_cast<float>(value);
}

// The arguments that do not depend on the trials, checked in the order a
// user would fix them: rate, band, window, trial length.
struct Setup {
  float samplingRate = 0.0f;
  float Fmin = 0.0f;
  float Fmax = 0.0f;
  int halfWidth = 0;
};

Setup checkBand(double fs, double fmin, double fmax) {
  Setup setup;
  setup.samplingRate = toSingle(fs, "fs");
  // The estimator would silently work at its default rate; here a rate
  // that is not positive is a mistake to report.
  if (!(setup.samplingRate > 0.0f))
    throw py::value_error("fs must be positive (Hz), got " + show(fs));
  setup.Fmin = toSingle(fmin, "fmin");
  setup.Fmax = toSingle(fmax, "fmax");
  OscillationScoreEstimator probe(setup.samplingRate);
  if (probe.setBand(setup.Fmin, setup.Fmax) != kSuccess)
    throw py::value_error(
        "the band [" + show(setup.Fmin) + ", " + show(setup.Fmax) +
        "] Hz is refused: it needs 0 < fmin < fmax <= fs / 2 = " +
        show(static_cast<double>(setup.samplingRate) * 0.5) + " Hz");
  if (OscillationScoreEstimator::halfWidthFor(setup.samplingRate, setup.Fmin,
                                              setup.halfWidth) != kSuccess)
    throw py::value_error("fmin = " + show(setup.Fmin) +
                          " Hz needs a correlogram window of more than " +
                          std::to_string(kMaxHalfWidth) +
                          " samples a side at fs = " +
                          show(setup.samplingRate) + " Hz; raise fmin");
  return setup;
}

int checkTrialLength(double trialLength, const Setup& setup) {
  int length = 0;
  if (toTimeStamp(trialLength, length) != StampError::kNone)
    throw py::value_error(
        "trial_length must be a finite number of samples within the 32-bit "
        "range, got " +
        show(trialLength));
  if (length <= 0)
    throw py::value_error("trial_length must be at least one sample, got " +
                          show(trialLength));
  if (SpikeCorrelogram::isValidWindow(setup.halfWidth, length) == 0)
    throw py::value_error(
        "trial_length of " + std::to_string(length) +
        " samples is shorter than the correlogram window of " +
        std::to_string(setup.halfWidth) + " samples (" +
        show(setup.halfWidth / static_cast<double>(setup.samplingRate)) +
        " s) that fmin = " + show(setup.Fmin) + " Hz needs at fs = " +
        show(setup.samplingRate) + " Hz; use longer trials or raise fmin");
  return length;
}

template <typename T>
void addTyped(ConvertedTrials& set, const py::array& array,
              std::size_t index) {
  // A contiguous copy in T where needed: every integer and float16/32 value
  // widens exactly to int64, uint64 or double.
  auto typed =
      py::array_t<T, py::array::c_style | py::array::forcecast>::ensure(array);
  if (!typed) throw py::error_already_set();
  std::size_t bad = 0;
  const StampError error = set.addTrial(
      typed.data(), static_cast<std::size_t>(typed.size()), 1, bad);
  if (error == StampError::kNone) return;
  const std::string where = "trial " + std::to_string(index) + ": ";
  if (error == StampError::kTooMany)
    throw py::value_error(where + "more than 2147483647 time stamps");
  const std::string value =
      py::repr(array.attr("__getitem__")(py::int_(bad)));
  if (error == StampError::kNotFinite)
    throw py::value_error(where + "time stamp " + value + " at position " +
                          std::to_string(bad) + " is not finite");
  throw py::value_error(where + "time stamp " + value + " at position " +
                        std::to_string(bad) +
                        " lies outside the 32-bit range of time stamps "
                        "(-2147483648 to 2147483647 after truncation)");
}

void addTrial(ConvertedTrials& set, py::handle item, std::size_t index) {
  const std::string where = "trial " + std::to_string(index) + ": ";
  py::array array = py::array::ensure(item);
  if (!array)
    throw py::value_error(where + "not an array of time stamps");
  if (array.ndim() != 1)
    throw py::value_error(where + "has " + std::to_string(array.ndim()) +
                          " dimensions (shape " +
                          std::string(py::str(array.attr("shape"))) +
                          "); each trial must be a 1-D array of time stamps");
  const py::dtype dtype = array.dtype();
  switch (dtype.kind()) {
    case 'f':
      if (dtype.itemsize() > static_cast<py::ssize_t>(sizeof(double)))
        addTyped<long double>(set, array, index);
      else
        addTyped<double>(set, array, index);
      return;
    case 'i':
      addTyped<std::int64_t>(set, array, index);
      return;
    case 'u':
      addTyped<std::uint64_t>(set, array, index);
      return;
    default:
      throw py::value_error(where + "dtype " +
                            std::string(py::str(py::handle(dtype))) +
                            " is not a real number type; time stamps must be "
                            "integers or floating-point numbers");
  }
}

py::array_t<double> copyOut(const float* values, int count) {
  py::array_t<double> out(static_cast<py::ssize_t>(count));
  double* target = out.mutable_data();
  for (int i = 0; i < count; ++i)
    target[i] = values != nullptr ? static_cast<double>(values[i]) : 0.0;
  return out;
}

[[noreturn]] void raiseMemoryError(const char* message) {
  PyErr_SetString(PyExc_MemoryError, message);
  throw py::error_already_set();
}

// The checked arguments of a call: the rate and band, the trial length and
// the converted trials in the estimator's two-array form.
struct Call {
  Setup setup;
  int length = 0;
  ConvertedTrials set;
  std::vector<const int*> trains;
  std::vector<int> counts;

  int trialCount() const { return static_cast<int>(counts.size()); }
};

void prepare(Call& call, const py::list& trials, double fs,
             double trialLength, double fmin, double fmax) {
  call.setup = checkBand(fs, fmin, fmax);
  call.length = checkTrialLength(trialLength, call.setup);
  if (trials.empty()) throw py::value_error("there are no trials");
  if (trials.size() > static_cast<std::size_t>(INT_MAX))
    throw py::value_error("more than 2147483647 trials");
  std::size_t index = 0;
  for (py::handle item : trials) addTrial(call.set, item, index++);
  call.set.view(call.trains, call.counts);
}

// As the MEX entry returns it (frontend/frequency.h).
double clampedFrequency(float frequency, const Setup& setup) {
  return static_cast<double>(
      clampFrequency(frequency, setup.Fmin, setup.Fmax));
}

py::dict score(const py::list& trials, double fs, double trialLength,
               double fmin, double fmax) {
  Call call;
  prepare(call, trials, fs, trialLength, fmin, fmax);
  const Setup& setup = call.setup;

  OscillationScoreEstimator estimator(setup.samplingRate);
  Status status = kFailure;
  {
    py::gil_scoped_release release;
    status = estimator.compute(call.trains.data(), call.counts.data(),
                               call.trialCount(), call.length, setup.Fmin,
                               setup.Fmax);
  }
  // Every refusal of compute was checked above; what is left is storage.
  if (status != kSuccess)
    raiseMemoryError(
        "the estimator could not obtain storage for the correlograms of "
        "these trials");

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
  return result;
}

// The surrogate settings arrive checked by the Python wrapper (whole
// numbers in range, a known kind); the core checks them again, and any
// refusal it makes is a ValueError.
py::dict significance(const py::list& trials, double fs, double trialLength,
                      double fmin, double fmax, int surrogates,
                      std::uint64_t seed, const std::string& kind, int jitter,
                      int threads) {
  Call call;
  prepare(call, trials, fs, trialLength, fmin, fmax);
  SignificanceSettings settings;
  settings.surrogateCount = surrogates;
  settings.seed = seed;
  if (parseSurrogateKind(kind.c_str(), settings.kind) != kSuccess)
    throw py::value_error("kind must be 'isi-shuffle' or 'jitter', got '" +
                          kind + "'");
  settings.jitter = jitter;
  settings.threadCount = threads;

  SignificanceResult result;
  Status status = kFailure;
  {
    py::gil_scoped_release release;
    status = surrogateSignificance(call.trains.data(), call.counts.data(),
                                   call.trialCount(), call.length,
                                   call.setup.samplingRate, call.setup.Fmin,
                                   call.setup.Fmax, settings, result);
  }
  if (status != kSuccess) {
    const char* message = significanceMessage(result.error);
    if (result.error == SignificanceError::kOutOfMemory ||
        result.error == SignificanceError::kSurrogateFailed)
      raiseMemoryError(message);
    throw py::value_error(message);
  }

  py::dict out;
  out["score"] = static_cast<double>(result.score);
  out["confidence"] = static_cast<double>(result.confidence);
  out["frequency"] = clampedFrequency(result.frequency, call.setup);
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
  return checkBand(fs, fmin, fmax).halfWidth;
}

}  // namespace
}  // namespace python
}  // namespace vantorel

PYBIND11_MODULE(_core, module) {
  module.doc() = "Compiled core of the vantorel package; use vantorel.score.";
  module.def("score", &vantorel::python::score, py::arg("trials"),
             py::arg("fs"), py::arg("trial_length"), py::arg("fmin"),
             py::arg("fmax"),
             "Scores one neuron; returns a dict of the estimator's results.");
  module.def("significance", &vantorel::python::significance,
             py::arg("trials"), py::arg("fs"), py::arg("trial_length"),
             py::arg("fmin"), py::arg("fmax"), py::arg("surrogates"),
             py::arg("seed"), py::arg("kind"), py::arg("jitter"),
             py::arg("threads"),
             "Surrogate test of one neuron's score; returns a dict of its "
             "results. Use vantorel.significance, which checks the settings.");
  module.def("half_width", &vantorel::python::halfWidth, py::arg("fs"),
             py::arg("fmin"), py::arg("fmax"),
             "Correlogram half-width M, in samples, for a rate and a band.");
}
