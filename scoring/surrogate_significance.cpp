#include "scoring/surrogate_significance.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstring>
#include <cstddef>
#include <exception>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "scoring/correlogram_scorer.h"
#include "scoring/oscillation_score_estimator.h"
#include "scoring/work_queue.h"
#include "scoring/worker_threads.h"
#include "scoring/worker_plan.h"

namespace vantorel {

static_assert(kMaxBurstJitterTrialLength == 33554432,
              "the message of kTrialTooLongForKind names the limit");

namespace {

bool validSettings(const SignificanceSettings& s) {
  if (s.surrogateCount < 1 || s.threadCount < 0) return false;
  if (s.sequential && s.sequentialExceedances < 1) return false;
  if (!(s.drawOnAtOrBelow >= 0.0)) return false;
  return isAcceptedJitter(s.kind, s.jitter);
}

// The sequential rule's count, in surrogate index order: the workers hand in
// their scores as they finish, and the count walks on over the scores in
// hand from the first one it has not seen, so that where it stops depends on
// the scores alone, not on which worker finished first.
class SequentialCount {
 public:
  // Without a rule (h = 0) it only counts.
  Status start(std::int64_t surrogates, float observed, int h) {
    observed_ = observed;
    h_ = h;
    try {
      handedIn_.assign(static_cast<std::size_t>(surrogates), 0);
    } catch (const std::bad_alloc&) {
      return kFailure;
    }
    return kSuccess;
  }

  // Surrogate k's score is in scores[k]. True when the count has now
  // reached h before the last surrogate: stop (stopIndex() is l).
  bool handIn(std::int64_t k, const float* scores) {
    const std::lock_guard<std::mutex> lock(mutex_);
    handedIn_[static_cast<std::size_t>(k)] = 1;
    const std::int64_t last = static_cast<std::int64_t>(handedIn_.size());
    while (stop_ < 0 && counted_ < last &&
           handedIn_[static_cast<std::size_t>(counted_)] != 0) {
      if (scores[counted_] >= observed_) ++exceedances_;
      ++counted_;
      if (h_ > 0 && exceedances_ >= h_ && counted_ < last) stop_ = counted_;
    }
    return stop_ >= 0;
  }

  // l, or -1 while the test goes on. Read once the workers are joined.
  std::int64_t stopIndex() const { return stop_; }

 private:
  std::mutex mutex_;
  std::vector<char> handedIn_;
  float observed_ = 0.0f;
  int h_ = 0;
  std::int64_t counted_ = 0;
  std::int64_t exceedances_ = 0;
  std::int64_t stop_ = -1;
};

// Keeps the lowest failing index.
void failAt(std::atomic<std::int64_t>& firstFailure, std::int64_t k) {
  std::int64_t seen = firstFailure.load();
  while (k < seen && !firstFailure.compare_exchange_weak(seen, k)) {
  }
}

// What the workers share. Each claims the next surrogate index, builds that
// surrogate from its own generator and writes its score to scores[index], so
// the scores do not depend on which worker made which surrogate.
struct SurrogateJob {
  // Surrogates first .. surrogates - 1; those before first count as
  // finished (drawn by an earlier job).
  SurrogateJob(std::int64_t surrogates, std::int64_t first)
      : finished(first), queue(surrogates, first) {}

  int trialLength = 0;
  float samplingRate = 0.0f;
  float Fmin = 0.0f;
  float Fmax = 0.0f;
  // The kind's maker, prepared once; each worker makes its surrogates with
  // a copy of its own.
  const SurrogateMaker* maker = nullptr;
  std::uint64_t seed = 0;
  float* scores = nullptr;
  bool overlapCorrection = false;
  PlateauRule plateau = PlateauRule::kBoundBins;
  WindowRule window = WindowRule::kBand;
  // The calling thread's hook, when the calling thread works itself.
  const ProgressHook* progress = nullptr;
  // With the sequential rule, where the scores are handed in; null without.
  SequentialCount* sequential = nullptr;
  std::atomic<std::int64_t> finished;
  // The lowest surrogate index whose make or compute failed (INT64_MAX for
  // none): a failure past the sequential stop does not count.
  std::atomic<std::int64_t> firstFailure{INT64_MAX};
  std::atomic<bool> stopped{false};
  // Wakes the watching thread when a worker ends.
  WakeSignal workerEnded;
  // Halted on failure, on a stop and when the workers' scope is left by an
  // exception: every worker ends after its current trial.
  WorkQueue queue;
};

// The workers' estimators ask between trials whether the job goes on.
bool jobGoesOn(void* context, std::int64_t, std::int64_t) {
  return !static_cast<const SurrogateJob*>(context)->queue.halted();
}

// The calling thread's watch over the workers: asks the hook how many
// surrogates are done at once and then about every 20 ms, until all are,
// a worker failed, or the hook says stop.
void watchWorkers(SurrogateJob& job, const ProgressHook& progress) {
  for (;;) {
    if (!progress.goOn(job.finished.load(), job.queue.count())) {
      job.stopped.store(true);
      job.queue.halt();
      return;
    }
    if (job.queue.halted() || job.finished.load() >= job.queue.count()) return;
    job.workerEnded.waitFor(std::chrono::milliseconds(20), [&job] {
      return job.queue.halted() || job.finished.load() >= job.queue.count();
    });
  }
}

// The observed compute reports 0 of K surrogates done between its trials.
struct ObservedProgress {
  const ProgressHook* outer;
  std::int64_t surrogates;
};

bool observedGoesOn(void* context, std::int64_t, std::int64_t) {
  const ObservedProgress* p = static_cast<const ObservedProgress*>(context);
  return p->outer->goOn(0, p->surrogates);
}

// A worker's loop. Nothing of its own is meant to throw, and whatever does
// fails the test on a helper thread; what the calling thread's hook throws
// (or the thread's forced unwinding from within it) halts the job and goes
// on to the caller.
void runWorker(SurrogateJob& job) {
  struct Ending {
    SurrogateJob& job;
    ~Ending() { job.workerEnded.notify(); }
  } ending{job};
  bool inHook = false;
  // The surrogate being worked on (0 before the first: a worker that cannot
  // even start fails the test).
  std::int64_t failing = 0;
  try {
    // A surrogate's score is that of its average alone, so no single trial
    // is scored; the scorer's storage and plan serve all of this worker's
    // surrogates and go with it when the test ends.
    OscillationScoreEstimator estimator(job.samplingRate);
    EstimatorOptions options;
    options.scoreTrials = false;
    options.measureTrialLocking = false;
    options.describeAverage = false;
    options.overlapCorrection = job.overlapCorrection;
    options.plateau = job.plateau;
    options.window = job.window;
    estimator.setOptions(options);
    ProgressHook halted;
    halted.report = jobGoesOn;
    halted.context = &job;
    estimator.setProgress(halted);
    CorrelogramScorer scorer(estimator.samplingRate());
    TrialSet surrogate;
    const std::unique_ptr<SurrogateMaker> maker = job.maker->forWorker();
    if (maker == nullptr) throw std::bad_alloc();
    while (!job.queue.halted()) {
      inHook = job.progress != nullptr;
      const bool goOn =
          !inHook || job.progress->goOn(job.finished.load(), job.queue.count());
      inHook = false;
      if (!goOn) {
        job.stopped.store(true);
        job.queue.halt();
        return;
      }
      const std::int64_t k = job.queue.claim();
      if (k < 0) return;
      failing = k;
      const Status made =
          maker->make(job.seed, static_cast<std::uint64_t>(k), surrogate);
      if (made != kSuccess ||
          estimator.compute(surrogate.trains(), surrogate.counts(),
                            surrogate.count(), job.trialLength, job.Fmin,
                            job.Fmax, scorer) != kSuccess) {
        // A compute stopped by the halt is no failure of its own.
        if (made != kSuccess ||
            estimator.failure().error != EstimatorError::kStopped)
          failAt(job.firstFailure, k);
        job.queue.halt();
        return;
      }
      job.scores[k] = estimator.score();
      job.finished.fetch_add(1);
      // Decided: the surrogates being scored past the stop are halted.
      if (job.sequential != nullptr && job.sequential->handIn(k, job.scores))
        job.queue.halt();
    }
  } catch (...) {
    job.queue.halt();
    if (inHook) throw;
    failAt(job.firstFailure, failing);
  }
}

Status fail(SignificanceResult& result, SignificanceError error) {
  result = SignificanceResult();
  result.error = error;
  return kFailure;
}

bool validTrials(const int* const* trains, const int* counts, int trialCount,
                 int trialLength) {
  return trialCount > 0 && trialLength > 0 &&
         isTrialList(trains, counts, trialCount);
}

// p and z NaN, with the reason.
void markUntestable(SignificanceResult& result, UntestableReason reason) {
  result.untestable = reason;
  result.pValue = std::numeric_limits<double>::quiet_NaN();
  result.z = std::numeric_limits<double>::quiet_NaN();
}

}  // namespace

// In surrogate order, so the sums, too, are independent of the workers.
void summariseSurrogateScores(SignificanceResult& result) {
  const double observed = result.score;
  std::int64_t scorable = 0;
  std::int64_t exceedances = 0;
  double sum = 0.0;
  for (float s : result.surrogateScores) {
    if (!(s >= 0.0f)) continue;  // -1 (or NaN): not scorable
    ++scorable;
    sum += static_cast<double>(s);
    if (s >= result.score) ++exceedances;
  }
  const std::int64_t k = static_cast<std::int64_t>(result.surrogateScores.size());
  result.exceedances = static_cast<int>(exceedances);
  result.unscorable = static_cast<int>(k - scorable);
  result.surrogatesUsed = static_cast<int>(k);
  // Besag and Clifford's h / l for a test the sequential rule stopped.
  result.pValue =
      result.stoppedEarly
          ? static_cast<double>(exceedances) / static_cast<double>(k)
          : static_cast<double>(1 + exceedances) / static_cast<double>(k + 1);
  result.untestable = UntestableReason::kNone;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  result.surrogateMean = scorable > 0 ? sum / static_cast<double>(scorable) : nan;
  result.surrogateSd = nan;
  result.z = nan;
  if (scorable == 0) markUntestable(result, UntestableReason::kNoScorableSurrogate);
  if (scorable < 2) return;
  double squares = 0.0;
  for (float s : result.surrogateScores) {
    if (!(s >= 0.0f)) continue;
    const double d = static_cast<double>(s) - result.surrogateMean;
    squares += d * d;
  }
  result.surrogateSd = std::sqrt(squares / static_cast<double>(scorable - 1));
  const double difference = observed - result.surrogateMean;
  if (result.surrogateSd > 0.0) {
    result.z = difference / result.surrogateSd;
  } else if (difference != 0.0) {
    result.z = difference > 0.0 ? std::numeric_limits<double>::infinity()
                                : -std::numeric_limits<double>::infinity();
  }
  // All alike, bit for bit: the surrogates spread nothing to rank against.
  const float* first = nullptr;
  bool alike = true;
  for (const float& s : result.surrogateScores) {
    if (!(s >= 0.0f)) continue;
    if (first == nullptr)
      first = &s;
    else if (std::memcmp(first, &s, sizeof s) != 0)
      alike = false;
  }
  if (alike) markUntestable(result, UntestableReason::kSurrogatesAllAlike);
}

const char* untestableMessage(UntestableReason reason) {
  switch (reason) {
    case UntestableReason::kNone:
      return "";
    case UntestableReason::kSurrogatesEqualTrials:
      return "the surrogates cannot differ from the trials (no trial has two "
             "different intervals to shuffle, or no spike can move), so the "
             "test cannot tell";
    case UntestableReason::kNoScorableSurrogate:
      return "no surrogate could be scored, so the test cannot tell";
    case UntestableReason::kSurrogatesAllAlike:
      return "every surrogate scored the same, so the test cannot tell";
  }
  return "";
}

bool surrogatesCanDiffer(const TrialSet& sorted, SurrogateKind kind,
                         int trialLength) {
  const SurrogateKindInfo* info = surrogateKindInfo(kind);
  return info != nullptr && info->canDiffer(sorted, trialLength);
}

const char* significanceMessage(SignificanceError error) {
  switch (error) {
    case SignificanceError::kNone:
      return "no error";
    case SignificanceError::kInvalidTrials:
      return "invalid trials: need at least one trial, a trial length of at "
             "least 1, no negative spike count and no missing train";
    case SignificanceError::kInvalidSettings:
      return "invalid surrogate settings: need at least 1 surrogate, a thread "
             "count of 0 or more, a known kind, and a jitter of at least 1 "
             "sample for the jitter kind";
    case SignificanceError::kObservedRefused:
      return "the trials could not be scored: the band must satisfy "
             "0 < Fmin < Fmax <= fs/2 and every trial must be at least as "
             "long as the correlogram's lag window";
    case SignificanceError::kObservedUnscorable:
      return "the averaged autocorrelogram could not be scored (no spikes, or "
             "nothing beside the central peak): there is no score to test";
    case SignificanceError::kOutOfMemory:
      return "out of memory";
    case SignificanceError::kSurrogateFailed:
      return "a surrogate could not be scored (out of memory)";
    case SignificanceError::kStopped:
      return "the test was stopped";
    case SignificanceError::kTrialTooLongForKind:
      return "the burst-jitter surrogates take trials of at most 33554432 "
             "sampling units (the trial-locked rate is kept for each)";
  }
  return "unknown error";
}

namespace {

// Both scoreSurrogates: draws surrogates first .. K - 1 (the earlier ones
// drawn before), or with a `sequential` count (first 0) up to its stop.
SignificanceError scoreSurrogatesWith(const TrialSet& sorted, int trialLength,
                                      float samplingRate, float Fmin,
                                      float Fmax,
                                      const SignificanceSettings& settings,
                                      SequentialCount* sequential,
                                      std::int64_t first, float* scores,
                                      int& threadsUsed, int& surrogatesUsed) {
  threadsUsed = 0;
  surrogatesUsed = 0;
  if (!validSettings(settings)) return SignificanceError::kInvalidSettings;
  if (trialLength <= 0 || scores == nullptr || sorted.count() <= 0)
    return SignificanceError::kInvalidTrials;
  const std::unique_ptr<SurrogateMaker> maker =
      surrogateKindInfo(settings.kind)->newMaker();  // a known kind
  if (maker == nullptr) return SignificanceError::kOutOfMemory;
  SurrogateSetup setup;
  setup.sorted = &sorted;
  setup.trialLength = trialLength;
  setup.samplingRate = samplingRate;
  setup.Fmin = Fmin;
  setup.Fmax = Fmax;
  setup.jitter = settings.jitter;
  switch (maker->prepare(setup)) {
    case SurrogatePrepareError::kNone:
      break;
    case SurrogatePrepareError::kTrialTooLong:
      return SignificanceError::kTrialTooLongForKind;
    case SurrogatePrepareError::kOutOfMemory:
      return SignificanceError::kOutOfMemory;
    case SurrogatePrepareError::kRefused:
      return SignificanceError::kSurrogateFailed;
  }
  SurrogateJob job(settings.surrogateCount, first);
  job.maker = maker.get();
  job.trialLength = trialLength;
  job.samplingRate = samplingRate;
  job.Fmin = Fmin;
  job.Fmax = Fmax;
  job.seed = settings.seed;
  job.scores = scores;
  job.sequential = sequential;
  job.overlapCorrection = settings.overlapCorrection;
  job.plateau = settings.plateau;
  job.window = settings.window;
  // The workers that the cores and the memory at this window (the one the
  // neuron and its surrogates are scored at) allow; the front ends say
  // when that is fewer than asked (planWorkers).
  int halfWidth = 0;
  checkEstimatorSettings(samplingRate, Fmin, Fmax, trialLength, halfWidth,
                         settings.window);
  const int workers =
      planWorkers(settings.threadCount, settings.surrogateCount - first,
                  halfWidth)
          .workers;
  const bool watched = settings.progress.report != nullptr;
  {
    WorkerThreads helpers;
    auto work = [&job]() noexcept { runWorker(job); };
    // Watched, the calling thread only watches, unless no worker starts.
    const int started = helpers.start(watched ? workers : workers - 1, work);
    runHaltingOnExit(job.queue, [&] {
      if (watched && started > 0) {
        watchWorkers(job, settings.progress);
        threadsUsed = started;
      } else {
        if (watched) job.progress = &settings.progress;
        runWorker(job);  // the calling thread is a worker too
        threadsUsed = 1 + started;
      }
    });
  }
  // Decided by the rule: what stopped or failed past the stop is of
  // surrogates that one worker would not have drawn.
  const std::int64_t stop =
      sequential != nullptr ? sequential->stopIndex() : -1;
  const std::int64_t drawn = stop >= 0 ? stop : settings.surrogateCount;
  if (job.firstFailure.load() < drawn)
    return SignificanceError::kSurrogateFailed;
  if (stop < 0 && job.stopped.load()) return SignificanceError::kStopped;
  surrogatesUsed = static_cast<int>(drawn);
  return SignificanceError::kNone;
}

}  // namespace

SignificanceError scoreSurrogates(const TrialSet& sorted, int trialLength,
                                  float samplingRate, float Fmin, float Fmax,
                                  const SignificanceSettings& settings,
                                  float* scores, int& threadsUsed) {
  int used = 0;
  return scoreSurrogatesWith(sorted, trialLength, samplingRate, Fmin, Fmax,
                             settings, nullptr, 0, scores, threadsUsed, used);
}

SignificanceError scoreSurrogates(const TrialSet& sorted, int trialLength,
                                  float samplingRate, float Fmin, float Fmax,
                                  const SignificanceSettings& settings,
                                  float observed, float* scores,
                                  int& threadsUsed, int& surrogatesUsed) {
  threadsUsed = 0;
  surrogatesUsed = 0;
  if (!settings.sequential)
    return scoreSurrogatesWith(sorted, trialLength, samplingRate, Fmin, Fmax,
                               settings, nullptr, 0, scores, threadsUsed,
                               surrogatesUsed);
  if (!validSettings(settings)) return SignificanceError::kInvalidSettings;
  SequentialCount count;
  if (count.start(settings.surrogateCount, observed,
                  settings.sequentialExceedances) != kSuccess)
    return SignificanceError::kOutOfMemory;
  const SignificanceError error = scoreSurrogatesWith(
      sorted, trialLength, samplingRate, Fmin, Fmax, settings, &count, 0,
      scores, threadsUsed, surrogatesUsed);
  // p = h / l, as summariseSurrogateScores forms it for the stopped test.
  if (error != SignificanceError::kNone ||
      surrogatesUsed >= settings.surrogateCount ||
      !(static_cast<double>(settings.sequentialExceedances) /
            static_cast<double>(surrogatesUsed) <=
        settings.drawOnAtOrBelow))
    return error;
  // Could be positive: drawn on from l. Surrogate k depends on (seed, k)
  // alone, so scores 0 .. K - 1 are then the fixed test's.
  const int stoppedAt = surrogatesUsed;
  int threadsOnward = 0;
  const SignificanceError onward = scoreSurrogatesWith(
      sorted, trialLength, samplingRate, Fmin, Fmax, settings, nullptr,
      stoppedAt, scores, threadsOnward, surrogatesUsed);
  threadsUsed = std::max(threadsUsed, threadsOnward);
  return onward;
}

Status surrogateSignificance(const int* const* trains, const int* counts,
                             int trialCount, int trialLength,
                             float samplingRate, float Fmin, float Fmax,
                             const SignificanceSettings& settings,
                             SignificanceResult& result) {
  result = SignificanceResult();
  if (!validTrials(trains, counts, trialCount, trialLength))
    return fail(result, SignificanceError::kInvalidTrials);
  if (!validSettings(settings))
    return fail(result, SignificanceError::kInvalidSettings);
  // Refused before the neuron is scored, which would be wasted.
  if (!takesTrialLength(settings.kind, trialLength))
    return fail(result, SignificanceError::kTrialTooLongForKind);

  TrialSet sorted;
  switch (copySortedTrials(trains, counts, trialCount, sorted)) {
    case TrialCopyError::kNone:
      break;
    case TrialCopyError::kInvalidTrials:  // validTrials has refused them
      return fail(result, SignificanceError::kInvalidTrials);
    case TrialCopyError::kOutOfMemory:
      return fail(result, SignificanceError::kOutOfMemory);
  }
  if (settings.observed != nullptr) {
    int halfWidth = 0;
    const EstimatorFailure refused = checkEstimatorSettings(
        samplingRate, Fmin, Fmax, trialLength, halfWidth, settings.window);
    if (refused.error != EstimatorError::kNone) {
      fail(result, SignificanceError::kObservedRefused);
      result.observedFailure = refused;
      return kFailure;
    }
    const ObservedScore& given = *settings.observed;
    if (!(given.score >= 0.0f))
      return fail(result, SignificanceError::kObservedUnscorable);
    result.score = given.score;
    result.confidence = given.confidence;
    result.frequency = given.frequency;
    result.bandEdge = given.bandEdge;
    result.bandEdgeHz = given.bandEdgeHz;
  } else {
    // Released before the surrogates start: it holds every trial's bins.
    OscillationScoreEstimator observed(samplingRate);
    EstimatorOptions options;
    options.overlapCorrection = settings.overlapCorrection;
    options.plateau = settings.plateau;
    options.window = settings.window;
    observed.setOptions(options);
    ObservedProgress forward{&settings.progress, settings.surrogateCount};
    if (settings.progress.report != nullptr) {
      ProgressHook hook;
      hook.report = observedGoesOn;
      hook.context = &forward;
      observed.setProgress(hook);
    }
    if (observed.compute(sorted.trains(), sorted.counts(),
                         trialCount, trialLength, Fmin, Fmax) != kSuccess) {
      if (observed.failure().error == EstimatorError::kStopped)
        return fail(result, SignificanceError::kStopped);
      fail(result, SignificanceError::kObservedRefused);
      result.observedFailure = observed.failure();
      return kFailure;
    }
    if (!(observed.score() >= 0.0f))
      return fail(result, SignificanceError::kObservedUnscorable);
    result.score = observed.score();
    result.confidence = observed.confidence();
    result.frequency = observed.frequency();
    result.bandEdge = observed.diagnostics().bandEdge;
    result.bandEdgeHz = observed.diagnostics().bandEdgeHz;
  }
  try {
    result.surrogateScores.assign(
        static_cast<std::size_t>(settings.surrogateCount), kUnsetValue);
  } catch (const std::bad_alloc&) {
    return fail(result, SignificanceError::kOutOfMemory);
  }
  int used = 0;
  const SignificanceError error = scoreSurrogates(
      sorted, trialLength, samplingRate, Fmin, Fmax, settings, result.score,
      result.surrogateScores.data(), result.threadsUsed, used);
  if (error != SignificanceError::kNone) return fail(result, error);
  result.stoppedEarly = used < settings.surrogateCount;
  result.surrogateScores.resize(static_cast<std::size_t>(used));
  summariseSurrogateScores(result);
  // Checked last so that it names the cause: every surrogate then scores
  // the trials' own score.
  if (!surrogatesCanDiffer(sorted, settings.kind, trialLength))
    markUntestable(result, UntestableReason::kSurrogatesEqualTrials);
  return kSuccess;
}

}  // namespace vantorel
