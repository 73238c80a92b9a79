// A whole OscillationScoreEstimator::compute on realistic trial sets, with
// the fast smoothing and with the plain direct form, in the same run.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench/bench_inputs.h"
#include "scoring/oscillation_score_estimator.h"
#include "signal/gaussian_smooth.h"

namespace vantorel {
namespace {

void computeOnce(benchmark::State& state, SmoothingPath path, const TrialSet& set,
                 float fs) {
  setSmoothingPath(path);
  long spikes = 0;
  spikes = static_cast<long>(set.spikeTotal());
  float score = 0.0f;
  for (auto _ : state) {
    OscillationScoreEstimator estimator(fs);
    const int status = estimator.compute(set.trains(), set.counts(),
                                         set.count(), bench::trialLengthAt(fs), 4.0f, 100.0f);
    if (status != 0) state.SkipWithError("compute failed");
    // The read-only overload: the read-write one garbles a float with GCC 12
    // and benchmark 1.7.
    const float result = estimator.score();
    benchmark::DoNotOptimize(result);
    score = result;
  }
  setSmoothingPath(SmoothingPath::kFastest);
  state.counters["trials"] = set.count();
  state.counters["spikes/trial"] = static_cast<double>(spikes) / set.count();
  state.counters["score"] = score;
}

void registerAll() {
  struct Set {
    std::string name;
    float fs;
    TrialSet trials;
    bool withPlain;
  };
  // 50 trials of 3 s, band 4 .. 100 Hz; the 1000-trial set only with the
  // fast paths (the plain form would take about ten minutes a call). Built
  // in place: the registered benchmarks keep references to them.
  static std::vector<Set> sets;
  sets.reserve(5);
  sets.push_back({"fs=1k/10Hz/trials=50", 1000.0f, bench::trialSet(1000, 10, 50), true});
  sets.push_back({"fs=1k/50Hz/trials=50", 1000.0f, bench::trialSet(1000, 50, 50), true});
  sets.push_back({"fs=30k/10Hz/trials=50", 30000.0f, bench::trialSet(30000, 10, 50), true});
  sets.push_back({"fs=30k/50Hz/trials=50", 30000.0f, bench::trialSet(30000, 50, 50), true});
  sets.push_back({"fs=30k/10Hz/trials=1000", 30000.0f, bench::trialSet(30000, 10, 1000), false});
  struct PathName {
    SmoothingPath path;
    const char* name;
  };
  const PathName paths[] = {{SmoothingPath::kReference, "plain"},
                            {SmoothingPath::kPortable, "portable"},
                            {SmoothingPath::kFastest, "fastest"}};
  for (const Set& set : sets) {
    for (const PathName& p : paths) {
      if (p.path == SmoothingPath::kReference && !set.withPlain) continue;
      benchmark::RegisterBenchmark(("compute/" + set.name + "/" + p.name).c_str(),
                                   [&set, p](benchmark::State& state) {
                                     computeOnce(state, p.path, set.trials, set.fs);
                                   })
          ->Unit(benchmark::kMillisecond);
    }
  }
}

}  // namespace
}  // namespace vantorel

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  vantorel::registerAll();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
