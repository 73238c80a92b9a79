// Runs the estimator directly on a trial set read from a file and prints
// its results as exact hexadecimal floats, for the Python tests to compare
// the extension against.
//
// Input (whitespace-separated; numbers as C99 hex floats or decimals):
//   fs <value>  trial_length <int>  band <fmin> <fmax>  sort <0|1>
//   trials <T>  then per trial: <n> <value> ... (n values)
// Each value is truncated toward zero to int (the tests pass values that
// fit); with sort 1 each trial is then sorted ascending.
//
// Output, one line each: status, score, confidence, frequency (the
// estimator's own, not clamped), half_width, then spectrum, averaged and
// flattened as "<name> <count> <values...>", count 0 for an absent array.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "scoring/oscillation_score_estimator.h"

namespace {

bool readNumber(std::istream& in, double& value) {
  std::string token;
  if (!(in >> token)) return false;
  char* end = nullptr;
  value = std::strtod(token.c_str(), &end);
  return end != token.c_str() && *end == '\0';
}

bool expect(std::istream& in, const char* key) {
  std::string token;
  return (in >> token) && token == key;
}

void printArray(const char* name, const float* values, int count) {
  if (values == nullptr) count = 0;
  std::printf("%s %d", name, count);
  for (int i = 0; i < count; ++i)
    std::printf(" %a", static_cast<double>(values[i]));
  std::printf("\n");
}

int fail(const char* message) {
  std::fprintf(stderr, "estimator_reference: %s\n", message);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return fail("usage: estimator_reference FILE");
  std::ifstream in(argv[1]);
  if (!in) return fail("cannot open the input file");

  double fs = 0.0, length = 0.0, fmin = 0.0, fmax = 0.0, sort = 0.0,
         trialCount = 0.0;
  if (!expect(in, "fs") || !readNumber(in, fs) ||
      !expect(in, "trial_length") || !readNumber(in, length) ||
      !expect(in, "band") || !readNumber(in, fmin) || !readNumber(in, fmax) ||
      !expect(in, "sort") || !readNumber(in, sort) || !expect(in, "trials") ||
      !readNumber(in, trialCount))
    return fail("malformed header");
  if (!(length >= 1.0 && length <= 2147483647.0) ||
      !(trialCount >= 1.0 && trialCount <= 1.0e6))
    return fail("trial_length or trial count out of range");

  std::vector<std::vector<int>> trials(static_cast<std::size_t>(trialCount));
  for (std::vector<int>& trial : trials) {
    double count = 0.0;
    if (!readNumber(in, count) || !(count >= 0.0 && count <= 1.0e8))
      return fail("malformed trial count");
    trial.resize(static_cast<std::size_t>(count));
    for (int& stamp : trial) {
      double value = 0.0;
      if (!readNumber(in, value)) return fail("malformed time stamp");
      if (!(value > -2147483649.0 && value < 2147483648.0))
        return fail("time stamp outside the int range");
      stamp = static_cast<int>(value);  // truncates toward zero
    }
    if (sort != 0.0) std::sort(trial.begin(), trial.end());
  }

  std::vector<const int*> trains;
  std::vector<int> counts;
  for (const std::vector<int>& trial : trials) {
    trains.push_back(trial.empty() ? nullptr : trial.data());
    counts.push_back(static_cast<int>(trial.size()));
  }

  vantorel::OscillationScoreEstimator estimator(static_cast<float>(fs));
  const int status = estimator.compute(
      trains.data(), counts.data(), static_cast<int>(trials.size()),
      static_cast<int>(length), static_cast<float>(fmin),
      static_cast<float>(fmax));
  const int m = estimator.halfWidth();
  std::printf("status %d\n", status);
  std::printf("score %a\n", static_cast<double>(estimator.score()));
  std::printf("confidence %a\n", static_cast<double>(estimator.confidence()));
  std::printf("frequency %a\n", static_cast<double>(estimator.frequency()));
  std::printf("half_width %d\n", m);
  printArray("spectrum", estimator.spectrum(), m);
  printArray("averaged", estimator.averagedCorrelogram(), 2 * m + 1);
  printArray("flattened", estimator.flattenedCorrelogram(), 2 * m + 1);
  return 0;
}
