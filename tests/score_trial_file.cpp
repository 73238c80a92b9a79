// Runs the estimator on a trial set read from a text file and prints every
// result, so that the MEX module's answers can be checked against the core
// library from Octave.
//
// Input: "fs trialLength Fmin Fmax T", then T lines "n t1 ... tn" (integer
// time stamps). fs, Fmin and Fmax are read as doubles and rounded to float.
// Output, one number a line, each float widened to double and printed with
// 17 significant digits (so the double reads back exactly): status, M,
// score, confidence, frequency, then for the spectrum, the averaged and the
// flattened correlogram their value count (0 when absent) and the values.
#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <vector>

#include "scoring/oscillation_score_estimator.h"

namespace {

void print(double v) {
  if (std::isnan(v)) std::printf("NaN\n");
  else if (std::isinf(v)) std::printf(v > 0 ? "Inf\n" : "-Inf\n");
  else std::printf("%.17g\n", v);
}

// NaN passes; a finite value beyond the float range is refused.
bool fitsFloat(double v) {
  return std::isnan(v) || std::isinf(v) ||
         std::fabs(v) <= static_cast<double>(std::numeric_limits<float>::max());
}

void printArray(const float* values, int n) {
  if (values == nullptr || n <= 0) {
    std::printf("0\n");
    return;
  }
  std::printf("%d\n", n);
  for (int i = 0; i < n; ++i) print(static_cast<double>(values[i]));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s TRIAL_FILE\n", argv[0]);
    return 2;
  }
  std::ifstream in(argv[1]);
  double fs = 0, fmin = 0, fmax = 0;
  int trialLength = 0, trialCount = 0;
  if (!(in >> fs >> trialLength >> fmin >> fmax >> trialCount) ||
      trialCount < 0 || !fitsFloat(fs) || !fitsFloat(fmin) ||
      !fitsFloat(fmax)) {
    std::fprintf(stderr, "%s: bad header\n", argv[1]);
    return 2;
  }
  std::vector<std::vector<int>> trials(static_cast<std::size_t>(trialCount));
  std::vector<const int*> pointers;
  std::vector<int> counts;
  for (std::vector<int>& trial : trials) {
    int n = 0;
    if (!(in >> n) || n < 0) {
      std::fprintf(stderr, "%s: bad trial\n", argv[1]);
      return 2;
    }
    trial.resize(static_cast<std::size_t>(n));
    for (int& t : trial)
      if (!(in >> t)) {
        std::fprintf(stderr, "%s: bad time stamp\n", argv[1]);
        return 2;
      }
    pointers.push_back(trial.empty() ? nullptr : trial.data());
    counts.push_back(n);
  }

  vantorel::OscillationScoreEstimator estimator(static_cast<float>(fs));
  const int status = estimator.compute(
      pointers.data(), counts.data(), trialCount, trialLength,
      static_cast<float>(fmin), static_cast<float>(fmax));
  const int m = estimator.halfWidth();
  std::printf("%d\n%d\n", status, m);
  print(static_cast<double>(estimator.score()));
  print(static_cast<double>(estimator.confidence()));
  print(static_cast<double>(estimator.frequency()));
  printArray(estimator.spectrum(), m);
  printArray(estimator.averagedCorrelogram(), 2 * m + 1);
  printArray(estimator.flattenedCorrelogram(), 2 * m + 1);
  return 0;
}
