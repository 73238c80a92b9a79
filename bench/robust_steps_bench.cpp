// What each step of one robust-form surrogate costs, beside one FFT of its
// spectrum's length: the unit of vantorel_bench_unit_rates (20 trials of 3
// s, 478 spikes at 30 kHz) counted in 1 ms bins, band 4..100 Hz, at the
// window the robust form picks for these trials (WindowRule::kTrials: M =
// 2880, a correlogram of 5761 bins, a spectrum of 5760 points).
//
//   surrogate/KIND    one whole surrogate on one thread (scoreSurrogates,
//                     K = 1000 a call, time per surrogate)
//   make/KIND         making the surrogate's trials alone (the kind's maker)
//   estimator         the estimator's compute of one surrogate's trials, as
//                     the test's workers run it (counting, scoring, rest)
//   pairs             the 20 trials' pairs counted alone, each trial's
//                     correlogram as the estimator's counting route forms it
//   count             the trials counted, corrected for the overlap and
//                     summed in trial order, and the sum made a rate
//   score             the scorer on that average (both smoothings, the
//                     walk, the plateau, the spectrum, the band's peak)
//   light             the light smoothing alone (every output)
//   strong            the strong smoothing as the scorer reads it: laid
//                     out, its largest value, the blocks the walk reads
//   spectrum          the Blackman window and the complex FFT of 2M
//                     points with the magnitudes, through the workspace
//   fft/complex       FFTW's complex transform of 2M points alone
//   fft/real          FFTW's real transform of 2M points alone, which the
//                     spectrum does not use (its bits would differ)
//
//   build/bench/vantorel_bench_robust_steps
#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "scoring/binned_trials.h"
#include "scoring/correlogram_scorer.h"
#include "scoring/estimator_settings.h"
#include "scoring/oscillation_score_estimator.h"
#include "scoring/peak_bounds.h"
#include "scoring/spike_correlogram.h"
#include "scoring/surrogate_kinds.h"
#include "scoring/surrogate_significance.h"
#include "scoring/trial_average.h"
#include "signal/gaussian_smooth.h"
#include "signal/windowed_spectrum.h"
#include "tests/support/synthetic_neurons.h"

namespace {

using namespace vantorel;

constexpr float kFmin = 4.0f;
constexpr float kFmax = 100.0f;
constexpr std::uint64_t kSeed = 1;

struct RobustUnit {
  TrialSet binned;
  Binning binning;
  int halfWidth = 0;
  int bins = 0;
  std::vector<double> overlap;
};

const RobustUnit& unit() {
  static const RobustUnit made = [] {
    RobustUnit u;
    const TrialSet at30k =
        synthetic::sineModulatedNeuron(4, 20, 90000, 30000.0, 8.2, 40.0, 0.8);
    binTrials(at30k.trains(), at30k.counts(), at30k.count(), 90000, 30000.0f, 0.001, kFmax,
              u.binned, u.binning);
    checkEstimatorSettings(u.binning.rate, kFmin, kFmax, u.binning.trialLength, u.halfWidth,
                           WindowRule::kTrials);
    u.bins = 2 * u.halfWidth + 1;
    u.overlap = overlapFactors(u.halfWidth, u.binning.trialLength);
    return u;
  }();
  return made;
}

// A prepared maker of the kind for the unit's binned trials.
std::unique_ptr<SurrogateMaker> makerOf(SurrogateKind kind) {
  const RobustUnit& u = unit();
  std::unique_ptr<SurrogateMaker> maker = surrogateKindInfo(kind)->newMaker();
  SurrogateSetup setup;
  setup.sorted = &u.binned;
  setup.trialLength = u.binning.trialLength;
  setup.samplingRate = u.binning.rate;
  setup.Fmin = kFmin;
  setup.Fmax = kFmax;
  maker->prepare(setup);
  return maker;
}

// The estimator as the test's workers set it up.
EstimatorOptions surrogateOptions() {
  EstimatorOptions options;
  options.scoreTrials = false;
  options.measureTrialLocking = false;
  options.describeAverage = false;
  options.overlapCorrection = true;
  options.plateau = PlateauRule::kBeyondBounds;
  options.window = WindowRule::kTrials;
  return options;
}

// The trials counted as the estimator sums them for a surrogate.
void countInto(const TrialSet& trials, SpikeCorrelogram& correlogram, float* corrected,
               std::vector<float>& sum) {
  const RobustUnit& u = unit();
  sum.assign(static_cast<std::size_t>(u.bins), 0.0f);
  QualifyingSum average{sum.data(), u.bins, u.halfWidth};
  for (int i = 0; i < trials.count(); ++i) {
    if (trials.counts()[i] == 0) continue;
    correlogram.accumulate(trials.trains()[i], trials.counts()[i], trials.trains()[i],
                           trials.counts()[i], 0);
    average.addCounted(correlogram, u.overlap.data(), corrected);
  }
  sumToRate(sum.data(), u.bins, average.qualifying, u.binning.trialLength, u.binning.rate);
}

// One isi-shuffle surrogate's average, the scorer's input.
std::vector<float> surrogateAverage() {
  const RobustUnit& u = unit();
  TrialSet surrogate;
  makerOf(SurrogateKind::kIsiShuffle)->make(kSeed, 0, surrogate);
  int error = 0;
  SpikeCorrelogram correlogram(u.halfWidth, u.binning.trialLength, error);
  std::vector<float> corrected(static_cast<std::size_t>(u.bins)), sum;
  countInto(surrogate, correlogram, corrected.data(), sum);
  return sum;
}

float lightSigma() {
  return static_cast<float>(static_cast<double>(unit().binning.rate) * 0.001 *
                            (134.0 / (static_cast<double>(kFmax) * 1.5)));
}

float strongSigma() {
  return static_cast<float>(static_cast<double>(unit().binning.rate) * 0.001 *
                            (268.0 / (static_cast<double>(kFmin) * 1.5)));
}

void labelWindow(benchmark::State& state) {
  state.counters["M"] = unit().halfWidth;
}

void wholeSurrogate(benchmark::State& state) {
  const RobustUnit& u = unit();
  SignificanceSettings settings;
  settings.threadCount = 1;
  settings.surrogateCount = 1000;
  settings.kind = static_cast<SurrogateKind>(state.range(0));
  settings.overlapCorrection = true;
  settings.plateau = PlateauRule::kBeyondBounds;
  settings.window = WindowRule::kTrials;
  std::vector<float> scores(1000);
  int used = 0;
  for (auto _ : state) {
    scoreSurrogates(u.binned, u.binning.trialLength, u.binning.rate, kFmin, kFmax, settings,
                    scores.data(), used);
    benchmark::DoNotOptimize(scores.data());
  }
  state.SetItemsProcessed(state.iterations() * 1000);
  state.SetLabel(surrogateKindName(settings.kind));
  labelWindow(state);
}

void make(benchmark::State& state) {
  const SurrogateKind kind = static_cast<SurrogateKind>(state.range(0));
  const std::unique_ptr<SurrogateMaker> maker = makerOf(kind);
  TrialSet out;
  std::uint64_t index = 0;
  for (auto _ : state) {
    maker->make(kSeed, index++ % 1000, out);
    benchmark::DoNotOptimize(out.allStamps());
  }
  state.SetItemsProcessed(state.iterations());
  state.SetLabel(surrogateKindName(kind));
}

void estimator(benchmark::State& state) {
  const RobustUnit& u = unit();
  TrialSet surrogate;
  makerOf(SurrogateKind::kIsiShuffle)->make(kSeed, 0, surrogate);
  OscillationScoreEstimator estimator(u.binning.rate);
  estimator.setOptions(surrogateOptions());
  CorrelogramScorer scorer(u.binning.rate);
  for (auto _ : state) {
    estimator.compute(surrogate.trains(), surrogate.counts(), surrogate.count(),
                      u.binning.trialLength, kFmin, kFmax, scorer);
    benchmark::DoNotOptimize(estimator.score());
  }
  state.SetItemsProcessed(state.iterations());
  labelWindow(state);
}

void pairs(benchmark::State& state) {
  const RobustUnit& u = unit();
  int error = 0;
  SpikeCorrelogram correlogram(u.halfWidth, u.binning.trialLength, error);
  const TrialSet& trials = u.binned;
  for (auto _ : state) {
    for (int i = 0; i < trials.count(); ++i) {
      correlogram.accumulate(trials.trains()[i], trials.counts()[i], trials.trains()[i],
                             trials.counts()[i], 0);
      benchmark::DoNotOptimize(correlogram.bins());
    }
  }
  state.SetItemsProcessed(state.iterations());
}

void count(benchmark::State& state) {
  const RobustUnit& u = unit();
  int error = 0;
  SpikeCorrelogram correlogram(u.halfWidth, u.binning.trialLength, error);
  std::vector<float> corrected(static_cast<std::size_t>(u.bins)), sum;
  for (auto _ : state) {
    countInto(u.binned, correlogram, corrected.data(), sum);
    benchmark::DoNotOptimize(sum.data());
  }
  state.SetItemsProcessed(state.iterations());
}

void score(benchmark::State& state) {
  const std::vector<float> average = surrogateAverage();
  CorrelogramScorer scorer(unit().binning.rate);
  scorer.setPlateau(PlateauRule::kBeyondBounds);
  for (auto _ : state)
    benchmark::DoNotOptimize(scorer.compute(average.data(), unit().bins, kFmin, kFmax));
  state.SetItemsProcessed(state.iterations());
}

void light(benchmark::State& state) {
  const std::vector<float> average = surrogateAverage();
  std::vector<float> out(average.size());
  SmoothingWorkspace workspace;
  for (auto _ : state) {
    gaussianSmooth(average.data(), out.data(), unit().bins, lightSigma(), workspace);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations());
}

void strong(benchmark::State& state) {
  const int bins = unit().bins;
  const std::vector<float> average = surrogateAverage();
  std::vector<float> out(average.size());
  SmoothingWorkspace workspace;
  for (auto _ : state) {
    PartialSmoothing smoothing(workspace);
    smoothing.begin(average.data(), out.data(), bins, strongSigma());
    const float top = smoothing.maximum();
    int left = 0, right = 0;
    findPeakBoundsOf([&smoothing](int i) { return smoothing.at(i); }, true, bins,
                     unit().halfWidth, 10.0f, static_cast<float>(bins / static_cast<double>(top)),
                     left, right);
    benchmark::DoNotOptimize(left);
    benchmark::DoNotOptimize(right);
  }
  state.SetItemsProcessed(state.iterations());
}

void spectrum(benchmark::State& state) {
  const std::vector<float> average = surrogateAverage();
  std::vector<float> magnitudes(static_cast<std::size_t>(unit().halfWidth));
  SpectrumWorkspace workspace;
  for (auto _ : state) {
    windowedSpectrum(average.data(), magnitudes.data(), 2 * unit().halfWidth, workspace);
    benchmark::DoNotOptimize(magnitudes.data());
  }
  state.SetItemsProcessed(state.iterations());
}

void fft(benchmark::State& state) {
  const bool real = state.range(0) == 1;
  const int n = 2 * unit().halfWidth;
  double* in = fftw_alloc_real(static_cast<std::size_t>(2 * n));
  fftw_complex* out = fftw_alloc_complex(static_cast<std::size_t>(n));
  fftw_plan plan =
      real ? fftw_plan_dft_r2c_1d(n, in, out, FFTW_ESTIMATE)
           : fftw_plan_dft_1d(n, reinterpret_cast<fftw_complex*>(in), out, FFTW_FORWARD,
                              FFTW_ESTIMATE);
  const std::vector<float> average = surrogateAverage();
  for (int i = 0; i < n; ++i) {
    if (real) {
      in[i] = average[static_cast<std::size_t>(i)];
    } else {
      in[2 * i] = average[static_cast<std::size_t>(i)];
      in[2 * i + 1] = 0.0;
    }
  }
  for (auto _ : state) {
    fftw_execute(plan);
    benchmark::DoNotOptimize(out);
    benchmark::ClobberMemory();
  }
  fftw_destroy_plan(plan);
  fftw_free(out);
  fftw_free(in);
  state.SetItemsProcessed(state.iterations());
  state.SetLabel(real ? "real" : "complex");
  state.counters["n"] = n;
}

BENCHMARK(wholeSurrogate)->Name("surrogate")->ArgName("kind")
    ->Arg(static_cast<int>(SurrogateKind::kIsiShuffle))
    ->Arg(static_cast<int>(SurrogateKind::kGroupShuffle))
    ->Arg(static_cast<int>(SurrogateKind::kBurstJitter))->Unit(benchmark::kMillisecond);
BENCHMARK(make)->Name("make")->ArgName("kind")
    ->Arg(static_cast<int>(SurrogateKind::kIsiShuffle))
    ->Arg(static_cast<int>(SurrogateKind::kGroupShuffle))
    ->Arg(static_cast<int>(SurrogateKind::kBurstJitter))->Unit(benchmark::kMicrosecond);
BENCHMARK(estimator)->Name("estimator")->Unit(benchmark::kMicrosecond);
BENCHMARK(pairs)->Name("pairs")->Unit(benchmark::kMicrosecond);
BENCHMARK(count)->Name("count")->Unit(benchmark::kMicrosecond);
BENCHMARK(score)->Name("score")->Unit(benchmark::kMicrosecond);
BENCHMARK(light)->Name("light")->Unit(benchmark::kMicrosecond);
BENCHMARK(strong)->Name("strong")->Unit(benchmark::kMicrosecond);
BENCHMARK(spectrum)->Name("spectrum")->Unit(benchmark::kMicrosecond);
BENCHMARK(fft)->Name("fft")->ArgName("real")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
