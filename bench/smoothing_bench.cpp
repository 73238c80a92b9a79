// The strong smoothing alone: each fast path beside the plain direct form,
// on the same input in the same run.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench/bench_inputs.h"
#include "signal/gaussian_smooth.h"

namespace vantorel {
namespace {

// Times gaussianSmooth on its own for each pairing of an input with a smoothing path, so a path's
// time reads against the plain form's on identical data. main registers the pairings first, and
// the run then calls smoothOnce for them. The inputs are built during registration, outside the
// timed loops.
struct PathName {
  SmoothingPath path;
  const char* name;
};
constexpr PathName kPaths[] = {{SmoothingPath::kReference, "plain"},
                               {SmoothingPath::kPortable, "portable"},
                               {SmoothingPath::kFastest, "fastest"}};

void smoothOnce(benchmark::State& state, SmoothingPath path, const std::vector<float>& input,
                float sigma) {
  std::vector<float> output(input.size());
  setSmoothingPath(path);
  for (auto _ : state) {
    gaussianSmooth(input.data(), output.data(), static_cast<int>(input.size()), sigma);
    // Exposes the buffer, and the clobber below then counts its contents as read, so the compiler
    // cannot drop the smoothing's writes.
    benchmark::DoNotOptimize(output.data());
    benchmark::ClobberMemory();
  }
  // The setting outlives this call; it returns to kFastest, not to the path found on entry.
  setSmoothingPath(SmoothingPath::kFastest);
  long nonzero = 0;
  for (float v : input) nonzero += v != 0.0f;
  state.counters["n"] = static_cast<double>(input.size());
  state.counters["nonzero%"] = 100.0 * static_cast<double>(nonzero) / input.size();
}

void registerAll() {
  struct Input {
    std::string name;
    // Holds 2M + 1 bins: at 1 kHz, 750 rounds up to M = 1024, giving 2049 for dense and trial
    // alike.
    std::vector<float> values;
    float sigma;
  };
  // The scorer's strong widths for the band from 4 Hz: n = 2049 at 1 kHz
  // (sigma 44.67, H = 134) and n = 65537 at 30 kHz (sigma 1340, H = 4020).
  static const std::vector<Input> inputs = {
      {"fs=1k/n=2049/dense", bench::denseSignal(2049), bench::strongSigma(1000, 4)},
      {"fs=1k/n=2049/trial", bench::trialCorrelogram(1000), bench::strongSigma(1000, 4)},
      {"fs=30k/n=65537/dense", bench::denseSignal(65537), bench::strongSigma(30000, 4)},
      {"fs=30k/n=65537/trial", bench::trialCorrelogram(30000), bench::strongSigma(30000, 4)},
  };
  for (const Input& input : inputs) {
    for (const PathName& p : kPaths) {
      // The callback runs after registerAll returns: input may be held by reference because inputs
      // is static, while p is copied.
      benchmark::RegisterBenchmark(("smooth/" + input.name + "/" + p.name).c_str(),
                                   [&input, p](benchmark::State& state) {
                                     smoothOnce(state, p.path, input.values, input.sigma);
                                   })
          ->Unit(benchmark::kMicrosecond);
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
