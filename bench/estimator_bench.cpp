// A whole OscillationScoreEstimator::compute on realistic trial sets, with
// the fast paths and with the plain forms (direct smoothing, a window and an
// FFT plan made for every spectrum), in the same run; and one long unit
// scored on several threads.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_inputs.h"
#include "scoring/oscillation_score_estimator.h"
#include "scoring/score_form.h"
#include "signal/gaussian_smooth.h"
#include "signal/windowed_spectrum.h"

namespace vantorel {
namespace {

void computeOnce(benchmark::State& state, SmoothingPath path, const TrialSet& set,
                 float fs, const EstimatorOptions& options = EstimatorOptions()) {
  setSmoothingPath(path);
  setSpectrumPath(path == SmoothingPath::kReference ? SpectrumPath::kReference
                                                    : SpectrumPath::kCached);
  long spikes = 0;
  spikes = static_cast<long>(set.spikeTotal());
  float score = 0.0f;
  for (auto _ : state) {
    OscillationScoreEstimator estimator(fs);
    estimator.setOptions(options);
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
  setSpectrumPath(SpectrumPath::kCached);
  state.counters["trials"] = set.count();
  state.counters["spikes/trial"] = static_cast<double>(spikes) / set.count();
  state.counters["score"] = score;
}

// One unit in the robust form (the trials counted in 1 ms bins, then the
// corrected estimator at 1 kHz), the binning included.
void robustOnce(benchmark::State& state, const TrialSet& set, float fs, bool interval = false,
                int threads = 1) {
  FormSettings form;
  form.form = ScoreForm::kRobust;
  form.interval = interval;
  EstimatorOptions options;
  options.threadCount = threads;
  float score = 0.0f;
  for (auto _ : state) {
    FormScore out;
    const int status = scoreInForm(set.trains(), set.counts(), set.count(),
                                   bench::trialLengthAt(fs), fs, 4.0f, 100.0f, form,
                                   options, ProgressHook(), out);
    if (status != 0) state.SkipWithError("robust compute failed");
    if (interval && out.interval.error != BootstrapError::kNone)
      state.SkipWithError("no interval");
    const float result = out.estimator != nullptr ? out.estimator->score() : -1.0f;
    benchmark::DoNotOptimize(result);
    score = result;
  }
  state.counters["trials"] = set.count();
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
  // An hour of trials of one unit, for the scaling over threads.
  static const TrialSet hour = bench::trialSet(30000, 10, 1200);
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
  // The average alone, as a surrogate is scored.
  for (const Set& set : sets) {
    if (set.trials.count() != 50) continue;
    EstimatorOptions averageOnly;
    averageOnly.scoreTrials = false;
    benchmark::RegisterBenchmark(("compute/" + set.name + "/average-only").c_str(),
                                 [&set, averageOnly](benchmark::State& state) {
                                   computeOnce(state, SmoothingPath::kFastest, set.trials, set.fs,
                                               averageOnly);
                                 })
        ->Unit(benchmark::kMillisecond);
  }
  // The robust form on the same sets, beside the classic form's fastest.
  for (const Set& set : sets) {
    benchmark::RegisterBenchmark(("compute/" + set.name + "/robust").c_str(),
                                 [&set](benchmark::State& state) {
                                   robustOnce(state, set.trials, set.fs);
                                 })
        ->Unit(benchmark::kMillisecond);
  }
  // The robust form with and without the interval over trials, 30 kHz
  // stamps in trials of 3 s, on one thread and on 8.
  static std::vector<Set> intervalSets;
  intervalSets.reserve(3);
  for (int trials : {30, 100, 400})
    intervalSets.push_back({"fs=30k/10Hz/trials=" + std::to_string(trials), 30000.0f,
                             bench::trialSet(30000, 10, trials), false});
  for (const Set& set : intervalSets) {
    for (int threads : {1, 8}) {
      for (bool interval : {false, true}) {
        const std::string name = "robust/" + set.name + "/threads=" + std::to_string(threads) +
                                 (interval ? "/interval" : "/score");
        benchmark::RegisterBenchmark(name.c_str(),
                                     [&set, interval, threads](benchmark::State& state) {
                                       robustOnce(state, set.trials, set.fs, interval, threads);
                                     })
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
      }
    }
  }
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  std::vector<int> counts;
  for (int n : {1, 2, 4, 8})
    if (static_cast<unsigned>(n) < cores) counts.push_back(n);
  counts.push_back(static_cast<int>(cores));
  for (int threads : counts) {
    EstimatorOptions options;
    options.threadCount = threads;
    benchmark::RegisterBenchmark(
        ("compute/fs=30k/10Hz/trials=1200/threads=" + std::to_string(threads)).c_str(),
        [options](benchmark::State& state) {
          computeOnce(state, SmoothingPath::kFastest, hour, 30000.0f, options);
        })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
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
