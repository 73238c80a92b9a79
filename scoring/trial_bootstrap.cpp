#include "scoring/trial_bootstrap.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

#include "scoring/correlogram_scorer.h"
#include "scoring/spike_correlogram.h"
#include "scoring/spike_surrogates.h"
#include "scoring/trial_average.h"
#include "scoring/work_queue.h"
#include "scoring/worker_plan.h"
#include "scoring/worker_threads.h"

namespace vantorel {
namespace {

// The trials as every count reads them.
struct TrialReader {
  const int* const* trains = nullptr;
  const int* spikeCounts = nullptr;
  int bins = 0;
  // The overlap envelope's factors, or null without the correction.
  const double* overlap = nullptr;
};

// What every pass reads. Item b of the queue is the block of resamples
// b B .. min(R, (b + 1) B) - 1; it writes only those resamples' values.
struct BootstrapJob {
  explicit BootstrapJob(std::int64_t passes) : queue(passes) {}

  TrialReader reader;
  std::int64_t trialCount = 0;
  // The trials that enter the average, in trial order: n of them.
  const int* qualifying = nullptr;
  int n = 0;
  int resamples = 0;
  int sumsPerPass = 0;
  std::uint64_t seed = 0;
  int centre = 0;
  int trialLength = 0;
  float rate = 0.0f;
  float Fmin = 0.0f;
  float Fmax = 0.0f;
  float* scores = nullptr;
  float* frequencies = nullptr;
  WorkQueue queue;
};

// One worker's storage: its correlogram, the corrected bins, the sums of
// one block (sumsPerPass x bins floats) and their draw counts
// (sumsPerPass x n).
struct PassStorage {
  PassStorage(int halfWidth, int trialLength, int bins, bool corrected,
              int sumsPerPass, int n)
      : correlogram(halfWidth, trialLength, error) {
    if (error != 0 || correlogram.bins() == nullptr) throw std::bad_alloc();
    if (corrected) correctedBins.resize(static_cast<std::size_t>(bins));
    sums.resize(static_cast<std::size_t>(bins) *
                static_cast<std::size_t>(sumsPerPass));
    draws.resize(static_cast<std::size_t>(n) *
                 static_cast<std::size_t>(sumsPerPass));
  }

  int error = 0;
  SpikeCorrelogram correlogram;
  std::vector<float> correctedBins;
  std::vector<float> sums;
  std::vector<int> draws;
};

// Counts trial i and returns its bins as the average takes them; `counted`
// receives the bins as counted. Null when `check` said stop.
const float* countTrial(const TrialReader& reader, int i, PassStorage& storage,
                        const float*& counted, const CountingCheck& check) {
  if (!storage.correlogram.accumulate(reader.trains[i], reader.spikeCounts[i],
                                      reader.trains[i], reader.spikeCounts[i],
                                      0, check))
    return nullptr;
  counted = storage.correlogram.bins();
  return trialBins(counted, reader.bins, reader.overlap,
                   storage.correctedBins.data());
}

// How many times resample b draws each of the n trials, into draws[0 .. n).
void drawResample(std::uint64_t seed, std::int64_t b, int n, int* draws) {
  std::fill(draws, draws + n, 0);
  const std::uint64_t stream =
      surrogateSeed(seed, static_cast<std::uint64_t>(b));
  for (int j = 0; j < n; ++j) {
    const std::uint64_t u = splitmix64(stream + static_cast<std::uint64_t>(j));
    // floor(u * n / 2^64), the high word of the 96-bit product, from its
    // two 32-bit halves (n < 2^31, so nothing overflows).
    const std::uint64_t wide = static_cast<std::uint64_t>(n);
    const std::uint64_t high = (u >> 32) * wide;
    const std::uint64_t low = (u & 0xffffffffu) * wide;
    ++draws[static_cast<std::size_t>((high + (low >> 32)) >> 32)];
  }
}

// The block `item`: its sums formed in one pass over the trials, then each
// turned into a rate and scored. Returns false when stopped.
bool runPass(BootstrapJob& job, std::int64_t item, PassStorage& storage,
             CorrelogramScorer& scorer, QueueStopper& stop) {
  const int first = static_cast<int>(item) * job.sumsPerPass;
  const int count = std::min(job.resamples - first, job.sumsPerPass);
  const int binCount = job.reader.bins;
  const std::size_t bins = static_cast<std::size_t>(binCount);
  const std::size_t n = static_cast<std::size_t>(job.n);
  const std::int64_t done = job.trialCount + first;
  const std::int64_t total = job.trialCount + job.resamples;
  float* const sums = storage.sums.data();
  int* const draws = storage.draws.data();
  std::fill(sums, sums + bins * static_cast<std::size_t>(count), 0.0f);
  for (int k = 0; k < count; ++k)
    drawResample(job.seed, first + k, job.n, draws + static_cast<std::size_t>(k) * n);
  const float* counted = nullptr;
  StopperCheck<QueueStopper> within{&stop, done, total};
  for (int p = 0; p < job.n; ++p) {
    if (!stop.goOn(done, total)) return false;
    bool drawn = false;
    for (int k = 0; k < count && !drawn; ++k)
      drawn = draws[static_cast<std::size_t>(k) * n + static_cast<std::size_t>(p)] > 0;
    if (!drawn) continue;
    const float* trial =
        countTrial(job.reader, job.qualifying[p], storage, counted, within.check());
    if (trial == nullptr) return false;
    for (int k = 0; k < count; ++k) {
      const int times = draws[static_cast<std::size_t>(k) * n + static_cast<std::size_t>(p)];
      float* sum = sums + static_cast<std::size_t>(k) * bins;
      for (int t = 0; t < times; ++t)
        for (std::size_t b = 0; b < bins; ++b) sum[b] += trial[b];
    }
  }
  for (int k = 0; k < count; ++k) {
    float* sum = sums + static_cast<std::size_t>(k) * bins;
    sumToRate(sum, binCount, job.n, job.trialLength, job.rate);
    scorer.compute(sum, binCount, job.Fmin, job.Fmax);
    job.scores[first + k] = scorer.score();
    job.frequencies[first + k] = scorer.frequency();
  }
  return true;
}

void runWorker(BootstrapJob& job, PassStorage& storage,
               CorrelogramScorer& scorer, QueueStopper& stop) {
  for (;;) {
    const std::int64_t claimed = job.queue.claimed();
    if (!stop.goOn(job.trialCount +
                       std::min<std::int64_t>(claimed * job.sumsPerPass,
                                              job.resamples),
                   job.trialCount + job.resamples))
      return;
    const std::int64_t item = job.queue.claim();
    if (item < 0) return;
    if (!runPass(job, item, storage, scorer, stop)) return;
  }
}

// B: as asked (at most R), or four blocks a worker, at most
// kBootstrapMaxSumsPerPass and kBootstrapPassBytes of sums, at least 1.
int chooseSumsPerPass(int asked, int resamples, int threadCount, int bins) {
  if (asked > 0) return std::min(asked, resamples);
  const long long workers = workerCount(threadCount, resamples);
  long long perPass = (resamples + 4 * workers - 1) / (4 * workers);
  perPass = std::min<long long>(perPass, kBootstrapMaxSumsPerPass);
  const long long bytes = static_cast<long long>(bins) * sizeof(float);
  perPass = std::min<long long>(perPass, kBootstrapPassBytes / bytes);
  return perPass < 1 ? 1 : static_cast<int>(perPass);
}

// The percentile interval of the scorable values (score >= 0 beside them):
// the k-th smallest and k-th largest, k = floor(0.025 (R' + 1)), at least 1.
void percentiles(const std::vector<float>& values,
                 const std::vector<float>& scores, float& low, float& high) {
  std::vector<float> kept;
  kept.reserve(values.size());
  for (std::size_t i = 0; i < values.size(); ++i)
    if (scores[i] >= 0.0f) kept.push_back(values[i]);
  std::sort(kept.begin(), kept.end());
  const double tail = (1.0 - kBootstrapCoverage) / 2.0;
  int k = static_cast<int>(std::floor(tail * (static_cast<double>(kept.size()) + 1.0)));
  if (k < 1) k = 1;
  low = kept[static_cast<std::size_t>(k - 1)];
  high = kept[kept.size() - static_cast<std::size_t>(k)];
}

// The median of the scorable scores (the mean of the middle two for an
// even count).
double median(const std::vector<float>& scores) {
  std::vector<float> kept;
  for (float s : scores)
    if (s >= 0.0f) kept.push_back(s);
  std::sort(kept.begin(), kept.end());
  const std::size_t half = kept.size() / 2;
  if (kept.size() % 2 == 1) return static_cast<double>(kept[half]);
  return 0.5 * (static_cast<double>(kept[half - 1]) +
                static_cast<double>(kept[half]));
}

Status fail(TrialBootstrap& out, BootstrapError error) {
  out.error = error;
  return kFailure;
}

}  // namespace

Status trialBootstrap(const int* const* trains, const int* spikeCounts,
                      int trialCount, int trialLength, float samplingRate,
                      float Fmin, float Fmax, const BootstrapSettings& settings,
                      const ProgressHook& progress, TrialBootstrap& out) {
  out = TrialBootstrap();
  const float rate = samplingRate > 0.0f ? samplingRate : kDefaultSamplingRate;
  out.failure.samplingRate = rate;
  out.failure.Fmin = Fmin;
  out.failure.Fmax = Fmax;
  out.failure.trialLength = trialLength;
  if (settings.options.threadCount < 0 || settings.sumsPerPass < 0 ||
      settings.resamples < 1)
    return fail(out, BootstrapError::kInvalidOptions);
  if (trialCount <= 0)
    out.failure.error = EstimatorError::kNoTrials;
  else if (trialLength <= 0)
    out.failure.error = EstimatorError::kTrialLengthNotPositive;
  else if (trains == nullptr || spikeCounts == nullptr)
    out.failure.error = EstimatorError::kMissingArrays;
  int m = 0;
  if (out.failure.error == EstimatorError::kNone)
    out.failure = checkEstimatorSettings(rate, Fmin, Fmax, trialLength, m,
                                         settings.options.window);
  if (out.failure.error != EstimatorError::kNone)
    return fail(out, BootstrapError::kRefused);
  const int bins = 2 * m + 1;
  out.frequencyStep = static_cast<double>(rate) / (2.0 * static_cast<double>(m));

  // Every trial counted once, in trial order: which enter the average, and
  // the average of all of them, as the estimator forms it.
  TrialReader reader;
  reader.trains = trains;
  reader.spikeCounts = spikeCounts;
  reader.bins = bins;
  const bool corrected = settings.options.overlapCorrection;
  std::vector<int> qualifying;
  std::vector<double> overlap;
  std::vector<float> average;
  std::unique_ptr<PassStorage> storage;
  std::unique_ptr<CorrelogramScorer> scorer;
  try {
    storage.reset(new PassStorage(m, trialLength, bins, corrected, 1, 0));
    storage->correlogram.setRoute(settings.options.countingRoute);
    scorer.reset(new CorrelogramScorer(rate));
    scorer->setPlateau(settings.options.plateau);
    if (corrected) {
      overlap = overlapFactors(m, trialLength);
      reader.overlap = overlap.data();
    }
    average.assign(static_cast<std::size_t>(bins), 0.0f);
    QualifyingSum all{average.data(), bins, m};
    for (int i = 0; i < trialCount; ++i) {
      if (!progress.goOn(i, trialCount))
        return fail(out, BootstrapError::kStopped);
      if (spikeCounts[i] == 0) continue;
      const float* counted = nullptr;
      StopperCheck<const ProgressHook> within{&progress, i, trialCount};
      const float* trial = countTrial(reader, i, *storage, counted, within.check());
      if (trial == nullptr) return fail(out, BootstrapError::kStopped);
      if (!QualifyingSum::qualifies(counted, m)) continue;
      qualifying.push_back(i);
      all.add(counted, trial);
    }
  } catch (const std::bad_alloc&) {
    return fail(out, BootstrapError::kOutOfMemory);
  }
  const int n = static_cast<int>(qualifying.size());
  out.trials = n;
  sumToRate(average.data(), bins, n, trialLength, rate);
  scorer->compute(average.data(), bins, Fmin, Fmax);
  out.score.value = scorer->score();
  out.frequency.value = scorer->frequency();
  const int lowBin = scorer->bandLow();
  const int highBin = std::min(scorer->bandHigh(), m - 1);
  if (n < kBootstrapMinimumTrials)
    return fail(out, BootstrapError::kTooFewTrials);
  if (!(out.score.value >= 0.0f)) return fail(out, BootstrapError::kNotScored);
  std::vector<float>().swap(average);

  const int resamples = settings.resamples;
  const int perPass = chooseSumsPerPass(settings.sumsPerPass, resamples,
                                        settings.options.threadCount, bins);
  const std::int64_t passes =
      (static_cast<std::int64_t>(resamples) + perPass - 1) / perPass;
  BootstrapJob job(passes);
  job.reader = reader;
  job.trialCount = trialCount;
  job.qualifying = qualifying.data();
  job.n = n;
  job.resamples = resamples;
  job.sumsPerPass = perPass;
  job.seed = settings.seed;
  job.centre = m;
  job.trialLength = trialLength;
  job.rate = rate;
  job.Fmin = Fmin;
  job.Fmax = Fmax;
  try {
    out.resampledScores.assign(static_cast<std::size_t>(resamples), kUnsetValue);
    out.resampledFrequencies.assign(static_cast<std::size_t>(resamples),
                                    kUnsetValue);
    storage.reset();
    storage.reset(new PassStorage(m, trialLength, bins, corrected, perPass, n));
    storage->correlogram.setRoute(settings.options.countingRoute);
  } catch (const std::bad_alloc&) {
    out.resampledScores.clear();
    out.resampledFrequencies.clear();
    return fail(out, BootstrapError::kOutOfMemory);
  }
  job.scores = out.resampledScores.data();
  job.frequencies = out.resampledFrequencies.data();

  // Within the cores and the memory at this window (planWorkers).
  const int workers =
      planWorkers(settings.options.threadCount, passes, m).workers;
  // A helper that cannot get its own storage or scorer takes no block; the
  // calling thread, which has both, can do them all.
  const PlateauRule plateau = settings.options.plateau;
  const CountingRoute route = settings.options.countingRoute;
  auto helper = [&job, m, bins, corrected, plateau, route]() noexcept {
    try {
      PassStorage own(m, job.trialLength, bins, corrected, job.sumsPerPass,
                      job.n);
      own.correlogram.setRoute(route);
      CorrelogramScorer ownScorer(job.rate);
      ownScorer.setPlateau(plateau);
      QueueStopper halted;
      halted.queue = &job.queue;
      runWorker(job, own, ownScorer, halted);
    } catch (...) {
      // Nothing here is meant to throw; a thread must not let anything out.
    }
  };
  QueueStopper asking;
  asking.hook = &progress;
  asking.queue = &job.queue;
  {
    WorkerThreads helpers;
    if (workers > 1) helpers.start(workers - 1, helper);
    runHaltingOnExit(job.queue,
                     [&] { runWorker(job, *storage, *scorer, asking); });
  }
  if (asking.stopped) {
    out.resampledScores.clear();
    out.resampledFrequencies.clear();
    return fail(out, BootstrapError::kStopped);
  }

  out.resamples = resamples;
  for (float s : out.resampledScores)
    if (s >= 0.0f) ++out.scorable;
  if (out.scorable < 1 ||
      static_cast<double>(out.scorable) <
          kBootstrapScorableShare * static_cast<double>(resamples))
    return fail(out, BootstrapError::kNotScored);
  float low = 0.0f, high = 0.0f;
  percentiles(out.resampledFrequencies, out.resampledScores, low, high);
  out.foundLow = low;
  out.foundHigh = high;
  const double step = out.frequencyStep;
  const double lowestHz = static_cast<double>(lowBin) * step;
  const double highestHz = static_cast<double>(highBin) * step;
  const double band = static_cast<double>(Fmax) - static_cast<double>(Fmin);
  if (static_cast<double>(high) - static_cast<double>(low) >
      kBootstrapWidestShareOfBand * band)
    out.undetermined = UndeterminedReason::kWiderThanBand;
  else if (static_cast<double>(low) <= lowestHz ||
           static_cast<double>(high) >= highestHz)
    out.undetermined = UndeterminedReason::kAtBandEdge;
  if (out.undetermined == UndeterminedReason::kNone) {
    out.frequency.low = low;
    out.frequency.high = high;
    // A resample's average, with trials drawn twice and others left out,
    // is noisier than the trials' own; its spectrum's mean rises and its
    // score falls. The score's interval is shifted by that bias: by the
    // value of all trials less the resamples' median.
    float scoreLow = 0.0f, scoreHigh = 0.0f;
    percentiles(out.resampledScores, out.resampledScores, scoreLow, scoreHigh);
    const double shift = static_cast<double>(out.score.value) -
                         median(out.resampledScores);
    out.score.low = static_cast<float>(static_cast<double>(scoreLow) + shift);
    out.score.high = static_cast<float>(static_cast<double>(scoreHigh) + shift);
  }
  out.error = BootstrapError::kNone;
  return kSuccess;
}

}  // namespace vantorel
