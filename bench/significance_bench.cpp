// Surrogate throughput of the significance test, and its scaling with the
// number of worker threads.
//
// Input: one rhythmic neuron (20 trials of 3 s, 20 spikes/s, 40 Hz at depth
// 0.8) stamped at 1 kHz or 30 kHz, band 4..100 Hz, isi-shuffle surrogates.
// Only the surrogates are timed (scoreSurrogates), not the observed score.
// Each iteration scores K surrogates: 1200 at 1 kHz (a multiple of every
// thread count below up to 15, so no worker idles at the end) and eight per
// worker at 30 kHz. At 1 kHz an untimed round of one surrogate per worker
// comes first.
//
// SurrogateThroughput/1kHz/sequential runs the same surrogates under the
// sequential rule against a score none reaches, so that all K are drawn:
// the cost of counting them in order.
//
// SurrogateMaking times the making of one surrogate alone (no scoring), per
// kind, on the same neuron; BurstJitterModel the once-per-test forming of
// burst-jitter's rate profile.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <thread>
#include <vector>

#include "scoring/burst_jitter.h"
#include "scoring/spike_surrogates.h"
#include "scoring/surrogate_significance.h"
#include "tests/support/synthetic_neurons.h"

namespace {

using namespace vantorel;

constexpr int kTrials = 20;
constexpr double kSeconds = 3.0;
constexpr float kFmin = 4.0f;
constexpr float kFmax = 100.0f;

void surrogateThroughput(benchmark::State& state) {
  const float fs = static_cast<float>(state.range(0));
  const int threads = static_cast<int>(state.range(1));
  const bool sequential = state.range(2) != 0;
  const int length = static_cast<int>(kSeconds * fs);
  const TrialSet set =
      synthetic::sineModulatedNeuron(1, kTrials, length, fs, 20.0, 40.0, 0.8);
  TrialSet sorted;
  if (copySortedTrials(set.trains(), set.counts(), set.count(), sorted) !=
      TrialCopyError::kNone) {
    state.SkipWithError("cannot pack the trials");
    return;
  }
  SignificanceSettings settings;
  settings.threadCount = threads;
  settings.surrogateCount = fs < 5000.0f ? 1200 : 8 * threads;
  settings.sequential = sequential;
  std::vector<float> scores(static_cast<std::size_t>(settings.surrogateCount));
  int used = 0;
  // One untimed surrogate per worker first (page faults, first plans), where
  // a surrogate is short enough for that to matter.
  SignificanceSettings warmUp = settings;
  warmUp.surrogateCount = threads;
  if (settings.surrogateCount > threads &&
      scoreSurrogates(sorted, length, fs, kFmin, kFmax, warmUp, scores.data(), used) !=
          SignificanceError::kNone) {
    state.SkipWithError("warm-up failed");
    return;
  }
  for (auto _ : state) {
    int drawn = 0;
    const SignificanceError error =
        sequential ? scoreSurrogates(sorted, length, fs, kFmin, kFmax, settings,
                                     std::numeric_limits<float>::max(), scores.data(), used,
                                     drawn)
                   : scoreSurrogates(sorted, length, fs, kFmin, kFmax, settings, scores.data(),
                                     used);
    if (error != SignificanceError::kNone) {
      state.SkipWithError(significanceMessage(error));
      return;
    }
    benchmark::DoNotOptimize(scores.data());
    benchmark::ClobberMemory();
  }
  state.counters["surrogates/s"] = benchmark::Counter(
      static_cast<double>(settings.surrogateCount) * static_cast<double>(state.iterations()),
      benchmark::Counter::kIsRate);
  state.counters["workers"] = used;
  state.counters["K"] = settings.surrogateCount;
}

// 1, 2, 4, 8 workers and every core of the machine.
void threadCounts(benchmark::internal::Benchmark* b, int fs, int sequential = 0) {
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  std::vector<int> counts;
  for (int n : {1, 2, 4, 8})
    if (static_cast<unsigned>(n) < cores) counts.push_back(n);
  counts.push_back(static_cast<int>(cores));
  for (int n : counts) b->Args({fs, n, sequential});
}

BENCHMARK(surrogateThroughput)
    ->Name("SurrogateThroughput/1kHz")
    ->ArgNames({"fs", "threads", "sequential"})
    ->Apply([](benchmark::internal::Benchmark* b) { threadCounts(b, 1000); })
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);

BENCHMARK(surrogateThroughput)
    ->Name("SurrogateThroughput/1kHz/sequential")
    ->ArgNames({"fs", "threads", "sequential"})
    ->Apply([](benchmark::internal::Benchmark* b) { threadCounts(b, 1000, 1); })
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);

BENCHMARK(surrogateThroughput)
    ->Name("SurrogateThroughput/30kHz")
    ->ArgNames({"fs", "threads", "sequential"})
    ->Apply([](benchmark::internal::Benchmark* b) { threadCounts(b, 30000); })
    ->UseRealTime()
    ->Unit(benchmark::kSecond)
    ->Iterations(1);

TrialSet sortedNeuron(float fs) {
  const int length = static_cast<int>(kSeconds * fs);
  const TrialSet set =
      synthetic::sineModulatedNeuron(1, kTrials, length, fs, 20.0, 40.0, 0.8);
  TrialSet sorted;
  copySortedTrials(set.trains(), set.counts(), set.count(), sorted);
  return sorted;
}

void surrogateMaking(benchmark::State& state) {
  const SurrogateKind kind = kSurrogateKinds[state.range(0)].kind;
  const float fs = static_cast<float>(state.range(1));
  const int length = static_cast<int>(kSeconds * fs);
  const TrialSet sorted = sortedNeuron(fs);
  BurstJitterModel model;
  if (kind == SurrogateKind::kBurstJitter &&
      prepareBurstJitter(sorted, length, fs, kFmin, kFmax, model) != BurstJitterError::kNone) {
    state.SkipWithError("no model");
    return;
  }
  const int jitter = static_cast<int>(0.01 * fs);  // 10 ms for the jitter kind
  TrialSet out;
  std::vector<std::int64_t> intervals;
  BurstJitterScratch scratch;
  std::uint64_t index = 0;
  for (auto _ : state) {
    const Status made = kind == SurrogateKind::kBurstJitter
                            ? makeSurrogate(sorted, model, 1, index++, out, scratch)
                            : makeSurrogate(sorted, kind, jitter, length, 1, index++, out,
                                            intervals);
    if (made != kSuccess) {
      state.SkipWithError("no surrogate");
      return;
    }
    benchmark::DoNotOptimize(out.allStamps());
  }
  state.SetLabel(kSurrogateKinds[state.range(0)].name);
}

void burstJitterModel(benchmark::State& state) {
  const float fs = static_cast<float>(state.range(0));
  const int length = static_cast<int>(kSeconds * fs);
  const TrialSet sorted = sortedNeuron(fs);
  BurstJitterModel model;
  for (auto _ : state) {
    if (prepareBurstJitter(sorted, length, fs, kFmin, kFmax, model) != BurstJitterError::kNone) {
      state.SkipWithError("no model");
      return;
    }
    benchmark::DoNotOptimize(model.warp.data());
  }
}

constexpr long kKindCount = sizeof kSurrogateKinds / sizeof kSurrogateKinds[0];

BENCHMARK(surrogateMaking)
    ->Name("SurrogateMaking")
    ->ArgNames({"kind", "fs"})
    ->ArgsProduct({benchmark::CreateDenseRange(0, kKindCount - 1, 1), {1000, 30000}})
    ->Unit(benchmark::kMicrosecond);

BENCHMARK(burstJitterModel)
    ->Name("BurstJitterModel")
    ->ArgNames({"fs"})
    ->Arg(1000)
    ->Arg(30000)
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
