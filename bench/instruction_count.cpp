// One compute, or K surrogates on one thread, of the benchmarks' inputs, in a
// function of its own for callgrind to count (instruction counts do not
// drift with the machine's load):
//
//   valgrind --tool=callgrind --toggle-collect='measured*'
//       build/bench/vantorel_instruction_count compute 30000 10 50
//   (one command line)
//   ... vantorel_instruction_count average 30000 10 50     (average only)
//   ... vantorel_instruction_count surrogates 30000 4      (K = 4)
//   ... vantorel_instruction_count surrogates 30000 4 burst-jitter
//       (the robust form's surrogates: the stamps in 1 ms bins, the overlap
//       correction, the plateau beyond the bounds and the trials' window, of
//       the kind named)
//
// Prints the score (or the sum of the surrogate scores), so that two builds
// can be seen to agree.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench/bench_inputs.h"
#include "scoring/binned_trials.h"
#include "scoring/oscillation_score_estimator.h"
#include "scoring/surrogate_significance.h"
#include "tests/support/synthetic_neurons.h"

namespace {

using namespace vantorel;

__attribute__((noinline)) float measuredCompute(const TrialSet& set, float fs,
                                                bool scoreTrials) {
  OscillationScoreEstimator estimator(fs);
  EstimatorOptions options;
  options.scoreTrials = scoreTrials;
  estimator.setOptions(options);
  estimator.compute(set.trains(), set.counts(), set.count(), bench::trialLengthAt(fs), 4.0f,
                    100.0f);
  return estimator.score();
}

__attribute__((noinline)) int measuredSurrogates(const TrialSet& sorted, int length, float fs,
                                                 SignificanceSettings settings,
                                                 std::vector<float>& scores) {
  settings.threadCount = 1;
  settings.surrogateCount = static_cast<int>(scores.size());
  int used = 0;
  return static_cast<int>(
      scoreSurrogates(sorted, length, fs, 4.0f, 100.0f, settings, scores.data(), used));
}

int usage() {
  std::fprintf(stderr,
               "usage: vantorel_instruction_count compute|average FS RHYTHM TRIALS\n"
               "       vantorel_instruction_count surrogates FS K [KIND]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return usage();
  const double fs = std::atof(argv[2]);
  if (!(fs > 0.0)) return usage();
  if (std::strcmp(argv[1], "surrogates") == 0) {
    // The significance benchmark's neuron: 20 trials of 3 s.
    const int k = std::atoi(argv[3]);
    if (k < 1) return usage();
    const int length = static_cast<int>(3.0 * fs);
    const TrialSet set = synthetic::sineModulatedNeuron(1, 20, length, static_cast<float>(fs),
                                                        20.0, 40.0, 0.8);
    TrialSet sorted;
    if (copySortedTrials(set.trains(), set.counts(), set.count(), sorted) !=
        TrialCopyError::kNone)
      return 1;
    std::vector<float> scores(static_cast<std::size_t>(k));
    SignificanceSettings settings;
    int error = 0;
    if (argc > 4) {
      if (parseSurrogateKind(argv[4], settings.kind) != kSuccess) return usage();
      settings.overlapCorrection = true;
      settings.plateau = PlateauRule::kBeyondBounds;
      settings.window = WindowRule::kTrials;
      TrialSet binned;
      Binning binning;
      if (binTrials(sorted.trains(), sorted.counts(), sorted.count(), length,
                    static_cast<float>(fs), 0.001, 100.0f, binned, binning)
              .error != BinningError::kNone)
        return 1;
      error = measuredSurrogates(binned, binning.trialLength, binning.rate, settings, scores);
    } else {
      error = measuredSurrogates(sorted, length, static_cast<float>(fs), settings, scores);
    }
    double sum = 0.0;
    for (float s : scores) sum += s;
    std::printf("error %d, sum of scores %.9g\n", error, sum);
    return error == 0 ? 0 : 1;
  }
  if (argc < 5) return usage();
  const bool full = std::strcmp(argv[1], "compute") == 0;
  if (!full && std::strcmp(argv[1], "average") != 0) return usage();
  const TrialSet set = bench::trialSet(fs, std::atof(argv[3]), std::atoi(argv[4]));
  std::printf("score %.9g\n", measuredCompute(set, static_cast<float>(fs), full));
  return 0;
}
