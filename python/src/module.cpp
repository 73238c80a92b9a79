// The vantorel._core extension: checks and converts Python arguments, runs
// one OscillationScoreEstimator computation without the GIL and copies the
// results out. It holds no numerics of its own beyond clamping the
// frequency into the band, as the MEX entry does.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "python/src/converted_trials.h"
#include "scoring/oscillation_score_estimator.h"
#include "scoring/spike_correlogram.h"

namespace py = pybind11;

namespace vantorel {
namespace python {
namespace {

// The spectrum's FFT planning must never run on two threads at once. With
// the GIL released, Python threads could otherwise overlap computations.
std::mutex& computeMutex() {
  static std::mutex mutex;
  return mutex;
}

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

py::dict score(const py::list& trials, double fs, double trialLength,
               double fmin, double fmax) {
  const Setup setup = checkBand(fs, fmin, fmax);
  const int length = checkTrialLength(trialLength, setup);
  if (trials.empty()) throw py::value_error("there are no trials");
  if (trials.size() > static_cast<std::size_t>(INT_MAX))
    throw py::value_error("more than 2147483647 trials");

  ConvertedTrials set;
  std::size_t index = 0;
  for (py::handle item : trials) addTrial(set, item, index++);
  std::vector<const int*> trains;
  std::vector<int> counts;
  set.view(trains, counts);

  OscillationScoreEstimator estimator(setup.samplingRate);
  Status status = kFailure;
  {
    py::gil_scoped_release release;
    std::lock_guard<std::mutex> lock(computeMutex());
    status = estimator.compute(trains.data(), counts.data(),
                               static_cast<int>(counts.size()), length,
                               setup.Fmin, setup.Fmax);
  }
  // Every refusal of compute was checked above; what is left is storage.
  if (status != kSuccess) {
    PyErr_SetString(PyExc_MemoryError,
                    "the estimator could not obtain storage for the "
                    "correlograms of these trials");
    throw py::error_already_set();
  }

  float frequency = estimator.frequency();
  if (!(frequency >= setup.Fmin)) frequency = setup.Fmin;
  if (frequency > setup.Fmax) frequency = setup.Fmax;

  const int m = estimator.halfWidth();
  py::dict result;
  result["score"] = static_cast<double>(estimator.score());
  result["confidence"] = static_cast<double>(estimator.confidence());
  result["frequency"] = static_cast<double>(frequency);
  result["half_width"] = m;
  result["sampling_rate"] = static_cast<double>(estimator.samplingRate());
  result["spectrum"] = copyOut(estimator.spectrum(), m);
  result["averaged"] = copyOut(estimator.averagedCorrelogram(), 2 * m + 1);
  result["flattened"] = copyOut(estimator.flattenedCorrelogram(), 2 * m + 1);
  return result;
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
  module.def("half_width", &vantorel::python::halfWidth, py::arg("fs"),
             py::arg("fmin"), py::arg("fmax"),
             "Correlogram half-width M, in samples, for a rate and a band.");
}
