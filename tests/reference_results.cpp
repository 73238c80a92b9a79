// Runs the core library directly on a trial set read from a file and prints
// its results exactly, for the front ends' tests (Octave and Python) to
// compare the MEX module and the Python extension against: the estimator's
// results, and with `surrogates` the surrogate test's as well.
//
// Input: whitespace-separated "key value" pairs, in any order, up to
// `trials`, then the trials:
//   fs <x>  trial_length <n>  band <fmin> <fmax>      (required)
//   sort <0|1>        sort each trial ascending first (default 0: the
//                     estimator gets the trials as they are)
//   correction overlap  score with the overlap correction (the surrogate
//                     test too)
//   surrogates <K>    also run the surrogate test with K surrogates
//   seed <S>          its seed, a decimal uint64 (default 1)
//   kind <name>       isi-shuffle (default) or jitter
//   jitter <J>        J in samples, for the jitter kind
//   threads <N>       workers (default 0: every core)
//   trials <T>        then per trial: <n> <value> ... (n values)
// Numbers are decimals or C99 hex floats. fs, fmin and fmax are rounded to
// float (a finite value beyond the float range is refused); trial_length
// must be a whole number that fits an int; each time stamp is truncated
// toward zero and must fit an int.
//
// Output, one "key value ..." line each, every float widened to double and
// printed with 17 significant digits (NaN, Inf, -Inf), so that it reads back
// exactly: status, half_width, score, confidence, frequency (the
// estimator's own, not clamped), then spectrum, averaged and flattened as
// "<name> <count> <values...>", count 0 for an absent array. With
// surrogates: significance_status (0 or -1), significance_error (the
// SignificanceError number), significance_score, significance_confidence,
// significance_frequency (not clamped), surrogate_mean, surrogate_sd, z,
// p_value, exceedances, unscorable, and surrogate_scores <K> <values...>.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "frontend/values.h"
#include "scoring/oscillation_score_estimator.h"
#include "scoring/spike_surrogates.h"
#include "scoring/surrogate_significance.h"

namespace {

void print(const char* key, double v) {
  if (std::isnan(v)) std::printf("%s NaN\n", key);
  else if (std::isinf(v)) std::printf("%s %s\n", key, v > 0 ? "Inf" : "-Inf");
  else std::printf("%s %.17g\n", key, v);
}

void printValue(double v) {
  if (std::isnan(v)) std::printf(" NaN");
  else if (std::isinf(v)) std::printf(v > 0 ? " Inf" : " -Inf");
  else std::printf(" %.17g", v);
}

void printArray(const char* name, const float* values, int count) {
  if (values == nullptr || count < 0) count = 0;
  std::printf("%s %d", name, count);
  for (int i = 0; i < count; ++i) printValue(static_cast<double>(values[i]));
  std::printf("\n");
}

bool readNumber(std::istream& in, double& value) {
  std::string token;
  if (!(in >> token)) return false;
  char* end = nullptr;
  value = std::strtod(token.c_str(), &end);
  return end != token.c_str() && *end == '\0';
}

// A whole number within the int range, never cast from outside it.
bool readInt(std::istream& in, int& value) {
  double number = 0.0;
  if (!readNumber(in, number) || !(number >= -2147483648.0 &&
                                   number <= 2147483647.0) ||
      number != std::trunc(number))
    return false;
  value = static_cast<int>(number);
  return true;
}

bool readSeed(std::istream& in, std::uint64_t& seed) {
  std::string token;
  if (!(in >> token) || token.empty() || token[0] < '0' || token[0] > '9')
    return false;
  char* end = nullptr;
  errno = 0;
  const unsigned long long value = std::strtoull(token.c_str(), &end, 10);
  if (errno != 0 || *end != '\0') return false;
  seed = static_cast<std::uint64_t>(value);
  return true;
}

// Rounds to float as the front ends do (frontend/values.h).
bool readFloat(std::istream& in, float& value) {
  double number = 0.0;
  if (!readNumber(in, number)) return false;
  value = vantorel::nearestFloat(number);
  return true;
}

int fail(const char* message) {
  std::fprintf(stderr, "reference_results: %s\n", message);
  return 2;
}

struct Input {
  float fs = 0.0f;
  int trialLength = 0;
  float fmin = 0.0f;
  float fmax = 0.0f;
  bool sort = false;
  bool significance = false;
  vantorel::SignificanceSettings settings;
  std::vector<std::vector<int>> trials;
};

// Reads the keys up to `trials`; returns null or what is wrong.
const char* readHeader(std::istream& in, Input& input) {
  bool haveFs = false, haveLength = false, haveBand = false;
  std::string key;
  while (in >> key) {
    int number = 0;
    if (key == "fs") {
      if (!readFloat(in, input.fs)) return "bad fs";
      haveFs = true;
    } else if (key == "trial_length") {
      if (!readInt(in, input.trialLength)) return "bad trial_length";
      haveLength = true;
    } else if (key == "band") {
      if (!readFloat(in, input.fmin) || !readFloat(in, input.fmax))
        return "bad band";
      haveBand = true;
    } else if (key == "sort") {
      if (!readInt(in, number) || (number != 0 && number != 1))
        return "bad sort";
      input.sort = number == 1;
    } else if (key == "correction") {
      std::string name;
      if (!(in >> name) || name != "overlap") return "bad correction";
      input.settings.overlapCorrection = true;
    } else if (key == "surrogates") {
      if (!readInt(in, input.settings.surrogateCount)) return "bad surrogates";
      input.significance = true;
    } else if (key == "seed") {
      if (!readSeed(in, input.settings.seed)) return "bad seed";
    } else if (key == "kind") {
      std::string name;
      if (!(in >> name) ||
          vantorel::parseSurrogateKind(name.c_str(), input.settings.kind) !=
              vantorel::kSuccess)
        return "bad kind";
    } else if (key == "jitter") {
      if (!readInt(in, input.settings.jitter)) return "bad jitter";
    } else if (key == "threads") {
      if (!readInt(in, input.settings.threadCount)) return "bad threads";
    } else if (key == "trials") {
      if (!haveFs || !haveLength || !haveBand)
        return "fs, trial_length and band must come before trials";
      return nullptr;
    } else {
      return "unknown key";
    }
  }
  return "no trials";
}

const char* readTrials(std::istream& in, Input& input) {
  int trialCount = 0;
  if (!readInt(in, trialCount) || trialCount < 0 || trialCount > 1000000)
    return "bad trial count";
  input.trials.resize(static_cast<std::size_t>(trialCount));
  for (std::vector<int>& trial : input.trials) {
    int count = 0;
    if (!readInt(in, count) || count < 0 || count > 100000000)
      return "bad spike count";
    trial.resize(static_cast<std::size_t>(count));
    for (int& stamp : trial) {
      double value = 0.0;
      if (!readNumber(in, value)) return "bad time stamp";
      // Strictly between these exact doubles every value truncates to an int.
      if (!(value > -2147483649.0 && value < 2147483648.0))
        return "time stamp outside the int range";
      stamp = static_cast<int>(value);
    }
    if (input.sort) std::sort(trial.begin(), trial.end());
  }
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return fail("usage: reference_results FILE");
  std::ifstream in(argv[1]);
  if (!in) return fail("cannot open the input file");
  Input input;
  const char* problem = readHeader(in, input);
  if (problem == nullptr) problem = readTrials(in, input);
  if (problem != nullptr) return fail(problem);

  std::vector<const int*> trains;
  std::vector<int> counts;
  for (const std::vector<int>& trial : input.trials) {
    trains.push_back(trial.empty() ? nullptr : trial.data());
    counts.push_back(static_cast<int>(trial.size()));
  }
  const int trialCount = static_cast<int>(input.trials.size());

  vantorel::OscillationScoreEstimator estimator(input.fs);
  vantorel::EstimatorOptions options;
  options.overlapCorrection = input.settings.overlapCorrection;
  estimator.setOptions(options);
  const int status =
      estimator.compute(trains.data(), counts.data(), trialCount,
                        input.trialLength, input.fmin, input.fmax);
  const int m = estimator.halfWidth();
  std::printf("status %d\n", status);
  std::printf("half_width %d\n", m);
  print("score", static_cast<double>(estimator.score()));
  print("confidence", static_cast<double>(estimator.confidence()));
  print("frequency", static_cast<double>(estimator.frequency()));
  printArray("spectrum", estimator.spectrum(), m);
  printArray("averaged", estimator.averagedCorrelogram(), 2 * m + 1);
  printArray("flattened", estimator.flattenedCorrelogram(), 2 * m + 1);
  if (!input.significance) return 0;

  vantorel::SignificanceResult result;
  const int tested = vantorel::surrogateSignificance(
      trains.data(), counts.data(), trialCount, input.trialLength, input.fs,
      input.fmin, input.fmax, input.settings, result);
  std::printf("significance_status %d\n", tested);
  std::printf("significance_error %d\n", static_cast<int>(result.error));
  print("significance_score", static_cast<double>(result.score));
  print("significance_confidence", static_cast<double>(result.confidence));
  print("significance_frequency", static_cast<double>(result.frequency));
  print("surrogate_mean", result.surrogateMean);
  print("surrogate_sd", result.surrogateSd);
  print("z", result.z);
  print("p_value", result.pValue);
  std::printf("exceedances %d\n", result.exceedances);
  std::printf("unscorable %d\n", result.unscorable);
  printArray("surrogate_scores", result.surrogateScores.data(),
             static_cast<int>(result.surrogateScores.size()));
  return 0;
}
