#include "scoring/trial_jackknife.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

#include "scoring/correlogram_scorer.h"
#include "scoring/spike_correlogram.h"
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

// What every pass reads. Item b of the queue is the block of left-out
// trials qualifying[b B .. min(n, (b + 1) B) - 1]; it writes only those
// trials' values.
struct JackknifeJob {
  explicit JackknifeJob(std::int64_t passes) : queue(passes) {}

  TrialReader reader;
  std::int64_t trialCount = 0;
  // The trials that enter the average, in trial order: n of them.
  const int* qualifying = nullptr;
  int n = 0;
  int sumsPerPass = 0;
  int centre = 0;
  int trialLength = 0;
  float rate = 0.0f;
  float Fmin = 0.0f;
  float Fmax = 0.0f;
  float* scores = nullptr;
  float* frequencies = nullptr;
  WorkQueue queue;
};

// One worker's storage: its correlogram, the corrected bins and the sums of
// one block, sumsPerPass x bins floats.
struct PassStorage {
  PassStorage(int halfWidth, int trialLength, int bins, bool corrected,
              int sumsPerPass)
      : correlogram(halfWidth, trialLength, error) {
    if (error != 0 || correlogram.bins() == nullptr) throw std::bad_alloc();
    if (corrected) correctedBins.resize(static_cast<std::size_t>(bins));
    sums.resize(static_cast<std::size_t>(bins) *
                static_cast<std::size_t>(sumsPerPass));
  }

  int error = 0;
  SpikeCorrelogram correlogram;
  std::vector<float> correctedBins;
  std::vector<float> sums;
};

// Counts trial i and returns its bins as the average takes them; `counted`
// receives the bins as counted. Asks `check` within the counting; null when
// it said stop.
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

// The block `item`: its sums formed in one pass over the trials, then each
// turned into a rate and scored. Returns false when stopped.
bool runPass(JackknifeJob& job, std::int64_t item, PassStorage& storage,
             CorrelogramScorer& scorer, QueueStopper& stop) {
  const int first = static_cast<int>(item) * job.sumsPerPass;
  const int count = std::min(job.n - first, job.sumsPerPass);
  const int binCount = job.reader.bins;
  const std::size_t bins = static_cast<std::size_t>(binCount);
  const std::int64_t done = job.trialCount + first;
  const std::int64_t total = job.trialCount + job.n;
  float* const sums = storage.sums.data();
  const float* counted = nullptr;

  // The trials before the block's first left-out trial, once.
  QualifyingSum prefix{sums, binCount, job.centre};
  std::fill(sums, sums + bins, 0.0f);
  StopperCheck<QueueStopper> within{&stop, done, total};
  for (int p = 0; p < first; ++p) {
    if (!stop.goOn(done, total)) return false;
    const float* trial =
        countTrial(job.reader, job.qualifying[p], storage, counted, within.check());
    if (trial == nullptr) return false;
    prefix.add(counted, trial);
  }
  for (int k = 1; k < count; ++k)
    std::copy(sums, sums + bins, sums + static_cast<std::size_t>(k) * bins);
  // Every later trial into each sum but the one that leaves it out.
  for (int p = first; p < job.n; ++p) {
    if (!stop.goOn(done, total)) return false;
    const float* trial =
        countTrial(job.reader, job.qualifying[p], storage, counted, within.check());
    if (trial == nullptr) return false;
    for (int k = 0; k < count; ++k) {
      if (first + k == p) continue;
      QualifyingSum sum{sums + static_cast<std::size_t>(k) * bins, binCount,
                        job.centre};
      sum.add(counted, trial);
    }
  }
  for (int k = 0; k < count; ++k) {
    float* sum = sums + static_cast<std::size_t>(k) * bins;
    sumToRate(sum, binCount, job.n - 1, job.trialLength, job.rate);
    scorer.compute(sum, binCount, job.Fmin, job.Fmax);
    const std::size_t trial = static_cast<std::size_t>(job.qualifying[first + k]);
    job.scores[trial] = scorer.score();
    job.frequencies[trial] = scorer.frequency();
  }
  return true;
}

void runWorker(JackknifeJob& job, PassStorage& storage,
               CorrelogramScorer& scorer, QueueStopper& stop) {
  for (;;) {
    const std::int64_t claimed = job.queue.claimed();
    if (!stop.goOn(job.trialCount +
                       std::min<std::int64_t>(claimed * job.sumsPerPass, job.n),
                   job.trialCount + job.n))
      return;
    const std::int64_t item = job.queue.claim();
    if (item < 0) return;
    if (!runPass(job, item, storage, scorer, stop)) return;
  }
}

// B: as asked (at most n), or four blocks a worker, at most
// kJackknifeMaxSumsPerPass and kJackknifePassBytes of sums, at least 1.
int chooseSumsPerPass(int asked, int n, int threadCount, int bins) {
  if (asked > 0) return std::min(asked, n);
  const long long workers = workerCount(threadCount, n);
  long long perPass = (n + 4 * workers - 1) / (4 * workers);
  perPass = std::min<long long>(perPass, kJackknifeMaxSumsPerPass);
  const long long bytes = static_cast<long long>(bins) * sizeof(float);
  perPass = std::min<long long>(perPass, kJackknifePassBytes / bytes);
  return perPass < 1 ? 1 : static_cast<int>(perPass);
}

// SE, the interval around theta and the spread of the n values of `values`
// at the trials `qualifying`, in trial order, in double.
void describe(const std::vector<float>& values, const std::vector<int>& qualifying,
              JackknifeInterval& interval) {
  const double n = static_cast<double>(qualifying.size());
  double sum = 0.0;
  float lowest = values[static_cast<std::size_t>(qualifying.front())];
  float highest = lowest;
  for (int i : qualifying) {
    const float v = values[static_cast<std::size_t>(i)];
    sum += static_cast<double>(v);
    lowest = std::min(lowest, v);
    highest = std::max(highest, v);
  }
  const double mean = sum / n;
  double squares = 0.0;
  for (int i : qualifying) {
    const double deviation =
        static_cast<double>(values[static_cast<std::size_t>(i)]) - mean;
    squares += deviation * deviation;
  }
  const double se = std::sqrt((n - 1.0) / n * squares);
  const double theta = static_cast<double>(interval.value);
  interval.standardError = static_cast<float>(se);
  interval.low = static_cast<float>(theta - kJackknifeQuantile * se);
  interval.high = static_cast<float>(theta + kJackknifeQuantile * se);
  interval.leftOutMin = lowest;
  interval.leftOutMax = highest;
}

Status fail(TrialJackknife& out, JackknifeError error) {
  out.error = error;
  return kFailure;
}

}  // namespace

Status trialJackknife(const int* const* trains, const int* spikeCounts,
                      int trialCount, int trialLength, float samplingRate,
                      float Fmin, float Fmax, const JackknifeSettings& settings,
                      const ProgressHook& progress, TrialJackknife& out) {
  out = TrialJackknife();
  const float rate = samplingRate > 0.0f ? samplingRate : kDefaultSamplingRate;
  out.failure.samplingRate = rate;
  out.failure.Fmin = Fmin;
  out.failure.Fmax = Fmax;
  out.failure.trialLength = trialLength;
  if (settings.options.threadCount < 0 || settings.sumsPerPass < 0)
    return fail(out, JackknifeError::kInvalidOptions);
  if (trialCount <= 0)
    out.failure.error = EstimatorError::kNoTrials;
  else if (trialLength <= 0)
    out.failure.error = EstimatorError::kTrialLengthNotPositive;
  else if (trains == nullptr || spikeCounts == nullptr)
    out.failure.error = EstimatorError::kMissingArrays;
  int m = 0;
  if (out.failure.error == EstimatorError::kNone)
    out.failure = checkEstimatorSettings(rate, Fmin, Fmax, trialLength, m);
  if (out.failure.error != EstimatorError::kNone)
    return fail(out, JackknifeError::kRefused);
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
    storage.reset(new PassStorage(m, trialLength, bins, corrected, 1));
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
        return fail(out, JackknifeError::kStopped);
      if (spikeCounts[i] == 0) continue;
      const float* counted = nullptr;
      StopperCheck<const ProgressHook> within{&progress, i, trialCount};
      const float* trial = countTrial(reader, i, *storage, counted, within.check());
      if (trial == nullptr) return fail(out, JackknifeError::kStopped);
      if (!QualifyingSum::qualifies(counted, m)) continue;
      qualifying.push_back(i);
      all.add(counted, trial);
    }
  } catch (const std::bad_alloc&) {
    return fail(out, JackknifeError::kOutOfMemory);
  }
  const int n = static_cast<int>(qualifying.size());
  out.trials = n;
  sumToRate(average.data(), bins, n, trialLength, rate);
  scorer->compute(average.data(), bins, Fmin, Fmax);
  out.score.value = scorer->score();
  out.frequency.value = scorer->frequency();
  if (n < kJackknifeMinimumTrials)
    return fail(out, JackknifeError::kTooFewTrials);
  if (!(out.score.value >= 0.0f)) return fail(out, JackknifeError::kNotScored);
  std::vector<float>().swap(average);

  const int perPass = chooseSumsPerPass(settings.sumsPerPass, n,
                                        settings.options.threadCount, bins);
  const std::int64_t passes =
      (static_cast<std::int64_t>(n) + perPass - 1) / perPass;
  JackknifeJob job(passes);
  job.reader = reader;
  job.trialCount = trialCount;
  job.qualifying = qualifying.data();
  job.n = n;
  job.sumsPerPass = perPass;
  job.centre = m;
  job.trialLength = trialLength;
  job.rate = rate;
  job.Fmin = Fmin;
  job.Fmax = Fmax;
  try {
    out.leftOutScores.assign(static_cast<std::size_t>(trialCount), kUnsetValue);
    out.leftOutFrequencies.assign(static_cast<std::size_t>(trialCount),
                                  kUnsetValue);
    storage.reset();
    storage.reset(new PassStorage(m, trialLength, bins, corrected, perPass));
    storage->correlogram.setRoute(settings.options.countingRoute);
  } catch (const std::bad_alloc&) {
    out.leftOutScores.clear();
    out.leftOutFrequencies.clear();
    return fail(out, JackknifeError::kOutOfMemory);
  }
  job.scores = out.leftOutScores.data();
  job.frequencies = out.leftOutFrequencies.data();

  // Within the cores and the memory at this window (planWorkers).
  const int workers =
      planWorkers(settings.options.threadCount, passes, m).workers;
  // A helper that cannot get its own storage or scorer takes no block; the
  // calling thread, which has both, can do them all.
  const PlateauRule plateau = settings.options.plateau;
  const CountingRoute route = settings.options.countingRoute;
  auto helper = [&job, m, bins, corrected, plateau, route]() noexcept {
    try {
      PassStorage own(m, job.trialLength, bins, corrected, job.sumsPerPass);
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
    out.leftOutScores.clear();
    out.leftOutFrequencies.clear();
    return fail(out, JackknifeError::kStopped);
  }

  for (int i : qualifying)
    if (!(out.leftOutScores[static_cast<std::size_t>(i)] >= 0.0f))
      return fail(out, JackknifeError::kNotScored);
  describe(out.leftOutScores, qualifying, out.score);
  describe(out.leftOutFrequencies, qualifying, out.frequency);
  out.error = JackknifeError::kNone;
  return kSuccess;
}

}  // namespace vantorel
