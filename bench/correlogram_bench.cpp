// One trial's autocorrelogram counted pair by pair and by transforms, over
// spike densities and half-widths, with each route's time per unit of its
// work: per target the scan reads (pairs) and per transform step (blocks
// holding spikes, plus one for the inverse, times N log2 N with N = 2M).
// Their ratio is the constant by which SpikeCorrelogram chooses the route.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "scoring/lag_transform.h"
#include "scoring/spike_correlogram.h"
#include "tests/support/synthetic_neurons.h"

namespace vantorel {
namespace {

// `count` stamps drawn uniformly from [0, length), sorted.
std::vector<int> uniformTrain(int count, int length) {
  synthetic::SplitMix64 random(99);
  std::vector<int> train(static_cast<std::size_t>(count));
  for (int& t : train)
    t = std::min(length - 1, static_cast<int>(random.uniform() * length));
  std::sort(train.begin(), train.end());
  return train;
}

// Targets the pair-by-pair scan reads: each spike and its later partners
// within M.
double visits(const std::vector<int>& train, int m) {
  double total = 0.0;
  std::size_t end = 0;
  for (std::size_t k = 0; k < train.size(); ++k) {
    if (end <= k) end = k + 1;
    while (end < train.size() && static_cast<std::int64_t>(train[end]) - train[k] <= m) ++end;
    total += static_cast<double>(end - k);
  }
  return total;
}

double steps(const std::vector<int>& train, int m) {
  const double blocks = static_cast<double>(
      LagTransform::occupiedBlocks(train.data(), static_cast<int>(train.size()), m));
  const double n = 2.0 * m;
  return (blocks + 1.0) * n * std::log2(n);
}

// Args: M, trial length in samples, spikes.
void countRoute(benchmark::State& state, CountingRoute route) {
  const int m = static_cast<int>(state.range(0));
  const int length = static_cast<int>(state.range(1));
  const int spikes = static_cast<int>(state.range(2));
  const std::vector<int> train = uniformTrain(spikes, length);
  int error = 0;
  SpikeCorrelogram correlogram(m, length, error);
  if (error != 0) {
    state.SkipWithError("invalid window");
    return;
  }
  correlogram.setRoute(route);
  for (auto _ : state) {
    correlogram.accumulate(train.data(), spikes, train.data(), spikes, 0);
    benchmark::DoNotOptimize(correlogram.bins()[m]);
  }
  if (route == CountingRoute::kChoose) return;
  const double work = route == CountingRoute::kPairs ? visits(train, m) : steps(train, m);
  state.counters["work"] = work;
  // Seconds per unit of work.
  state.counters["s/unit"] = benchmark::Counter(
      work, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void Pairs(benchmark::State& state) { countRoute(state, CountingRoute::kPairs); }
void Transform(benchmark::State& state) { countRoute(state, CountingRoute::kTransform); }
void Choose(benchmark::State& state) { countRoute(state, CountingRoute::kChoose); }

// {M, L, spikes}: 3 s trials at 1 kHz (M = 1024) and 30 kHz (M = 32768),
// from a few spikes per M samples to the dense trials that took seconds.
void routeArgs(benchmark::internal::Benchmark* b) {
  b->Args({1024, 3000, 30});
  b->Args({1024, 3000, 300});
  b->Args({1024, 3000, 3000});
  b->Args({1024, 3000, 10000});
  b->Args({1024, 3000, 30000});
  b->Args({256, 3000, 3000});
  b->Args({8192, 90000, 9000});
  b->Args({32768, 90000, 900});
  b->Args({32768, 90000, 9000});
  b->Args({32768, 90000, 90000});
  b->Unit(benchmark::kMillisecond);
}

BENCHMARK(Pairs)->Apply(routeArgs);
BENCHMARK(Transform)->Apply(routeArgs);
BENCHMARK(Choose)->Apply(routeArgs);

}  // namespace
}  // namespace vantorel

BENCHMARK_MAIN();
