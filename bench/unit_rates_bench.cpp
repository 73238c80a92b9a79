// Surrogates per second and one score's time, on one thread, for one small
// unit: 20 trials of 3 s holding 478 spikes (8.2 spikes/s, modulated at
// 40 Hz with depth 0.8), band 4..100 Hz. The same spikes are stamped at
// 30 kHz and, a thirtieth of each stamp, at 1 kHz. A unit this sparse
// costs little to count, so what a surrogate costs beside its counting
// shows here.
//
// The file builds against earlier trees of the project too (it uses only
// what they share), so that two builds can be timed side by side by
// bench/compare_builds.py; the robust form's rows need scoring/score_form.h.
//
//   build/bench/vantorel_bench_unit_rates
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "scoring/oscillation_score_estimator.h"
#include "scoring/surrogate_significance.h"
#include "scoring/trial_set.h"
#include "tests/support/synthetic_neurons.h"

#if __has_include("scoring/score_form.h")
#include "scoring/binned_trials.h"
#define VANTOREL_BENCH_ROBUST 1
#endif

namespace {

using namespace vantorel;

constexpr int kTrials = 20;
constexpr float kFmin = 4.0f;
constexpr float kFmax = 100.0f;

// The unit's trials at fs = 30 kHz (divisor 1) or 1 kHz (divisor 30),
// trial i starting at i * its length, each sorted.
TrialSet unitTrials(int divisor) {
  const int length = 90000;
  const TrialSet at30k =
      synthetic::sineModulatedNeuron(4, kTrials, length, 30000.0, 8.2, 40.0, 0.8);
  TrialSet set;
  for (int i = 0; i < at30k.count(); ++i) {
    std::vector<int> stamps(at30k.stamps(i), at30k.stamps(i) + at30k.counts()[i]);
    for (int& s : stamps) s /= divisor;
    set.append(stamps);
  }
  return set;
}

struct Unit {
  TrialSet sorted;
  int length = 0;
  float fs = 0.0f;
};

Unit unitAt(int fs) {
  Unit unit;
  unit.fs = static_cast<float>(fs);
  unit.length = 3 * fs;
  const TrialSet set = unitTrials(30000 / fs);
  copySortedTrials(set.trains(), set.counts(), set.count(), unit.sorted);
  return unit;
}

std::int64_t spikeTotal(const TrialSet& set) {
  std::int64_t total = 0;
  for (int i = 0; i < set.count(); ++i) total += set.counts()[i];
  return total;
}

void runSurrogates(benchmark::State& state, const TrialSet& sorted, int length, float rate,
                   SignificanceSettings settings) {
  settings.threadCount = 1;
  std::vector<float> scores(static_cast<std::size_t>(settings.surrogateCount));
  int used = 0;
  for (auto _ : state) {
    if (scoreSurrogates(sorted, length, rate, kFmin, kFmax, settings, scores.data(), used) !=
        SignificanceError::kNone) {
      state.SkipWithError("the surrogates failed");
      return;
    }
    benchmark::DoNotOptimize(scores.data());
    benchmark::ClobberMemory();
  }
  double sum = 0.0;
  for (float s : scores) sum += static_cast<double>(s);
  state.counters["surrogates/s"] = benchmark::Counter(
      static_cast<double>(settings.surrogateCount) * static_cast<double>(state.iterations()),
      benchmark::Counter::kIsRate);
  state.counters["spikes"] = static_cast<double>(spikeTotal(sorted));
  // Equal sums from two builds say that they scored the same surrogates.
  state.counters["score_sum"] = sum;
}

void classicSurrogates(benchmark::State& state) {
  const int fs = static_cast<int>(state.range(0));
  const Unit unit = unitAt(fs);
  SignificanceSettings settings;
  settings.surrogateCount = fs == 1000 ? 1000 : 50;
  runSurrogates(state, unit.sorted, unit.length, unit.fs, settings);
}

void classicScore(benchmark::State& state) {
  const int fs = static_cast<int>(state.range(0));
  const Unit unit = unitAt(fs);
  OscillationScoreEstimator estimator(unit.fs);
  for (auto _ : state) {
    if (estimator.compute(unit.sorted.trains(), unit.sorted.counts(), unit.sorted.count(),
                          unit.length, kFmin, kFmax) != kSuccess) {
      state.SkipWithError("the score failed");
      return;
    }
    benchmark::DoNotOptimize(estimator.averagedCorrelogram());
  }
  state.counters["score"] = estimator.score();
}

BENCHMARK(classicSurrogates)->Name("classic_surrogates")->ArgName("fs")->Arg(1000)->Arg(30000)
    ->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(classicScore)->Name("classic_score")->ArgName("fs")->Arg(1000)
    ->Unit(benchmark::kMillisecond)->MinTime(1.0);

#ifdef VANTOREL_BENCH_ROBUST
// The robust form's surrogates: the 30 kHz stamps in bins of 1 ms, the
// overlap correction on, the plateau beyond the bounds and the trials'
// window (M = 2880 for these 3 s trials), as the robust form's test scores
// them.
void robustSurrogates(benchmark::State& state) {
  const SurrogateKind kind = static_cast<SurrogateKind>(state.range(0));
  const Unit unit = unitAt(30000);
  TrialSet binned;
  Binning binning;
  if (binTrials(unit.sorted.trains(), unit.sorted.counts(), unit.sorted.count(), unit.length,
                unit.fs, 0.001, kFmax, binned, binning)
          .error != BinningError::kNone) {
    state.SkipWithError("the binning failed");
    return;
  }
  SignificanceSettings settings;
  settings.surrogateCount = 1000;
  settings.kind = kind;
  settings.overlapCorrection = true;
  settings.plateau = PlateauRule::kBeyondBounds;
  settings.window = WindowRule::kTrials;
  runSurrogates(state, binned, binning.trialLength, binning.rate, settings);
  state.SetLabel(surrogateKindName(kind));
}

BENCHMARK(robustSurrogates)->Name("robust_surrogates")->ArgName("kind")
    ->Arg(static_cast<int>(SurrogateKind::kIsiShuffle))
    ->Arg(static_cast<int>(SurrogateKind::kGroupShuffle))
    ->Arg(static_cast<int>(SurrogateKind::kBurstJitter))
    ->Unit(benchmark::kMillisecond)->MinTime(1.0);
#endif

}  // namespace

BENCHMARK_MAIN();
