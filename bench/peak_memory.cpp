// Peak resident memory of one compute: vantorel_peak_memory TRIALS [FS [RHYTHM_HZ]]
// builds TRIALS trials of 3 s of a rhythmic neuron (band 4 .. 100 Hz) and
// prints the process's peak resident set size before and after compute.
// Run one process per trial count: the peak is a property of the process.
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>

#include "bench/bench_inputs.h"
#include "scoring/oscillation_score_estimator.h"

namespace {

long peakKilobytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;  // kilobytes on Linux
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s TRIALS [FS [RHYTHM_HZ]]\n", argv[0]);
    return 2;
  }
  const int trials = std::atoi(argv[1]);
  const double fs = argc > 2 ? std::atof(argv[2]) : 30000.0;
  const double rhythm = argc > 3 ? std::atof(argv[3]) : 10.0;
  if (trials <= 0 || !(fs > 0.0) || !(rhythm > 0.0)) {
    std::fprintf(stderr, "TRIALS, FS and RHYTHM_HZ must be positive\n");
    return 2;
  }
  const vantorel::TrialSet set = vantorel::bench::trialSet(fs, rhythm, trials);
  const long before = peakKilobytes();
  vantorel::OscillationScoreEstimator estimator(static_cast<float>(fs));
  const int status = estimator.compute(set.trains(), set.counts(),
                                       set.count(), vantorel::bench::trialLengthAt(fs), 4.0f, 100.0f);
  const long after = peakKilobytes();
  std::printf("trials %d fs %g: status %d score %g M %d; peak RSS %ld kB before compute, "
              "%ld kB after\n",
              trials, fs, status, estimator.score(), estimator.halfWidth(), before, after);
  return status == 0 ? 0 : 1;
}
