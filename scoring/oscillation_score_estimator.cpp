#include "scoring/oscillation_score_estimator.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <thread>

#include "scoring/correlogram_scorer.h"
#include "scoring/spike_correlogram.h"
#include "scoring/segments.h"
#include "scoring/trial_average.h"
#include "scoring/work_queue.h"
#include "scoring/worker_threads.h"
#include "scoring/worker_plan.h"

namespace vantorel {
namespace {


// The per-trial scoring spread over workers. Item 0 is the sum of the
// qualifying trials, formed by one worker in trial order; item i + 1 is the
// score of trial i. Each worker has its own correlogram and scorer, and
// every item writes only its own outputs, so the results do not depend on
// who takes what.
struct TrialJob {
  // One item more than there are trials, for the sum: with 4 trials the items are 0 to 4, and item
  // 4 scores trial 3.
  explicit TrialJob(std::int64_t trials)
      : trialCount(trials), queue(trials + 1) {}

  const int* const* trains = nullptr;
  const int* spikeCounts = nullptr;
  const std::int64_t trialCount;
  int bins = 0;
  float Fmin = 0.0f;
  float Fmax = 0.0f;
  float* scores = nullptr;
  // The sum of the qualifying trials, item 0's output.
  QualifyingSum* average = nullptr;
  // The overlap envelope's factors, one per bin, or null without the
  // correction.
  const double* overlap = nullptr;
  // Halted when the calling thread's hook says stop: every worker ends.
  WorkQueue queue;
  // Helpers still working.
  std::atomic<int> helpersRunning{0};
  // The calling thread's wake when a helper ends.
  WakeSignal helperEnded;
};

// Counts every trial into `average` without scoring any; asks stop before
// each trial and ends early when it says no.
void sumQualifying(const int* const* trains, const int* spikeCounts,
                   std::int64_t trialCount, SpikeCorrelogram& correlogram,
                   const double* factors, float* corrected,
                   QualifyingSum& average, QueueStopper& stop) {
  for (std::int64_t i = 0; i < trialCount; ++i) {
    if (!stop.goOn(i, trialCount)) break;
    if (spikeCounts[i] == 0) continue;
    StopperCheck<QueueStopper> within{&stop, i, trialCount};
    if (!correlogram.accumulate(trains[i], spikeCounts[i], trains[i],
                                spikeCounts[i], 0, within.check()))
      break;
    average.addCounted(correlogram, factors, corrected);
  }
}

// One worker's loop: ask whether to go on, claim an item, do it, until the queue gives none or the
// stopper says no. The correlogram, scorer and corrected buffer are this worker's own scratch,
// overwritten from item to item.
void runTrialWorker(TrialJob& job, SpikeCorrelogram& correlogram,
                    CorrelogramScorer& scorer, float* corrected,
                    QueueStopper& stop) {
  for (;;) {
    // The sum is an item too, so the claims can reach trialCount + 1; the cap keeps the reported
    // progress within the total. With 4 trials and 5 items claimed it reports 4 of 4.
    if (!stop.goOn(std::min(job.queue.claimed(), job.trialCount),
                   job.trialCount))
      return;
    const std::int64_t item = job.queue.claim();
    if (item < 0) return;
    if (item == 0) {
      // An early end of the sum is not returned here; the worker asks the stopper again at the top
      // of the loop. Otherwise it goes on to score trials like the others.
      sumQualifying(job.trains, job.spikeCounts, job.trialCount, correlogram,
                    job.overlap, corrected, *job.average, stop);
      continue;
    }
    const std::int64_t i = item - 1;
    if (job.spikeCounts[i] == 0) continue;
    StopperCheck<QueueStopper> within{&stop, job.queue.claimed(), job.trialCount};
    // The trial is counted here a second time, apart from its count for the sum. That repeated
    // work is what lets trials be scored in whatever order they are claimed while the sum keeps
    // trial order.
    if (!correlogram.accumulate(job.trains[i], job.spikeCounts[i], job.trains[i],
                                job.spikeCounts[i], 0, within.check()))
      return;
    // The scorer works on its own copy, so the bins can be read in place.
    scorer.compute(trialBins(correlogram.bins(), job.bins, job.overlap, corrected),
                   job.bins, job.Fmin, job.Fmax);
    job.scores[i] = scorer.score();
  }
}

// The average's spectrum as the diagnostics describe it: the band's bins
// and peak, the whole spectrum's largest peak, the bounds as lags and the
// band edge. Reads only what the scorer computed; nothing when it failed.
void describeSpectrum(const CorrelogramScorer& scorer, int m, float rate,
                      EstimatorDiagnostics& found) {
  const double fs = static_cast<double>(rate);
  if (scorer.peakLeft() >= 0) {
    found.peakLeftSeconds = (static_cast<double>(scorer.peakLeft()) - m) / fs;
    found.peakRightSeconds = (static_cast<double>(scorer.peakRight()) - m) / fs;
  }
  const float* magnitudes = scorer.spectrum();
  if (magnitudes == nullptr) return;
  const auto hz = [m, fs](int k) {
    return static_cast<double>(k) * fs / (2.0 * static_cast<double>(m));
  };
  found.bandLow = scorer.bandLow();
  found.bandHigh = scorer.bandHigh();
  found.bandPeakBin = scorer.bandPeakBin();
  found.bandPeakIsLocal =
      scorer.bandSearched() && isLocalPeak(magnitudes, m, scorer.bandPeakBin());
  found.spectrumPeakBin = largestPeakAboveFirstBin(magnitudes, m);
  if (found.spectrumPeakBin >= 0) {
    found.spectrumPeakHz = hz(found.spectrumPeakBin);
    found.spectrumPeakMagnitude = magnitudes[found.spectrumPeakBin];
  }
  const BandEdgeFinding edge = findBandEdge(
      magnitudes, m, scorer.bandLow(), scorer.bandHigh(), scorer.bandPeakBin());
  found.bandEdge = edge.edge;
  found.bandEdgeHarmonic = edge.harmonic;
  if (found.bandEdge != BandEdge::kNone) {
    const int outside = edge.outsideBin;
    found.bandEdgeBin = outside;
    found.bandEdgeHz = hz(outside);
    found.bandEdgeMagnitude = magnitudes[outside];
  }
}

// The trials' phase locking at frequency hz (EstimatorDiagnostics::
// trialPhaseLocking), in double, trials and stamps in order.
void describeTrialLocking(const int* const* trains, const int* spikeCounts,
                          int trialCount, int trialLength, double hz,
                          float rate, EstimatorDiagnostics& found) {
  const double fs = static_cast<double>(rate);
  if (!(hz > 0.0) || !(fs > 0.0)) return;
  const double step = -kTwoPi * hz / fs;
  double sumRe = 0.0, sumIm = 0.0, power = 0.0;
  int trials = 0;
  for (int t = 0; t < trialCount; ++t) {
    if (spikeCounts[t] <= 0 || trains[t] == nullptr) continue;
    double re = 0.0, im = 0.0;
    for (int j = 0; j < spikeCounts[t]; ++j) {
      // Phases from the start of the stamp's own segment of the trial
      // length, the stretch the surrogates move it within.
      const int stamp = trains[t][j];
      const double offset = static_cast<double>(
          static_cast<std::int64_t>(stamp) -
          jitterWindow(stamp, trialLength).first);
      const double angle = step * offset;
      re += std::cos(angle);
      im += std::sin(angle);
    }
    sumRe += re;
    sumIm += im;
    power += re * re + im * im;
    ++trials;
  }
  found.lockingTrials = trials;
  if (trials >= 2 && power > 0.0)
    found.trialPhaseLocking = (sumRe * sumRe + sumIm * sumIm) / power;
}

// The flattened stretch [left, right] of n bins over the median of the
// bins outside it (the upper middle one for an even count); NaN when there
// are none outside or the median is not positive.
double remainsRatio(const float* flattened, int n, int left, int right) {
  // Bounds that were not found arrive as -1 and end here, before they can be used as offsets.
  if (flattened == nullptr || left < 0 || right < left || right >= n)
    return std::numeric_limits<double>::quiet_NaN();
  // A copy is needed because nth_element reorders what it works on and the flattened bins are only
  // borrowed. The allocation may throw std::bad_alloc, which computeWith catches around its call.
  std::vector<float> outside;
  outside.reserve(static_cast<std::size_t>(n - (right - left + 1)));
  outside.insert(outside.end(), flattened, flattened + left);
  outside.insert(outside.end(), flattened + right + 1, flattened + n);
  if (outside.empty()) return std::numeric_limits<double>::quiet_NaN();
  // With 5 values this is index 2, the true middle; with 4 it is also index 2, the third smallest.
  const auto middle = outside.begin() + static_cast<std::ptrdiff_t>(outside.size() / 2);
  std::nth_element(outside.begin(), middle, outside.end());
  const double median = static_cast<double>(*middle);
  if (!(median > 0.0)) return std::numeric_limits<double>::quiet_NaN();
  // The stretch's value is read at its left bound.
  return static_cast<double>(flattened[left]) / median;
}

}  // namespace

// Worked case: scores 4, 2 and -1 have the valid sum 6 and the mean 6 / 3 = 2. The deviations are
// 2, 0 and 2, their squares add up to 8, and sqrt(8 / 2) / 2 gives a variation of 1 and a
// confidence of 0.5.
void computeConfidence(const float* scores, int count, float& variation,
                       float& confidence) {
  if (scores == nullptr || count <= 0) return;
  double validSum = 0.0;
  for (int i = 0; i < count; ++i)
    if (scores[i] >= 0.0f) validSum += static_cast<double>(scores[i]);
  // The divisor is the number of all trials, so an invalid score pulls the mean down just as a
  // score of 0 would.
  const double mean = validSum / static_cast<double>(count);
  // A single trial would divide by count - 1 = 0 below, and a zero mean would divide by itself;
  // the outputs then keep what the caller put in them.
  if (count <= 1 || mean == 0.0 || std::isnan(mean)) return;
  double squares = 0.0;
  for (int i = 0; i < count; ++i) {
    // An invalid score counts as 0, whose distance from the mean is the mean itself; the sign is
    // lost in squaring.
    const double deviation =
        scores[i] >= 0.0f ? static_cast<double>(scores[i]) - mean : mean;
    squares += deviation * deviation;
  }
  const double cv = std::sqrt(squares / static_cast<double>(count - 1)) / mean;
  variation = static_cast<float>(cv);
  confidence = static_cast<float>(1.0 / (cv + 1.0));
}

// What a compute counts its trials with, for one M and trial length; kept
// for the next compute of the same window.
struct OscillationScoreEstimator::Workspace {
  Workspace(int m, int length)
      : halfWidth(m), trialLength(length), correlogram(m, length, correlogramError) {}
  const int halfWidth;
  const int trialLength;
  int correlogramError = 0;  // set by the correlogram's constructor
  SpikeCorrelogram correlogram;
  // The overlap envelope's factors, formed on the first compute with the
  // correction, and room for a trial's corrected bins.
  std::vector<double> overlap;
  std::vector<float> corrected;
  QualifyingSum average{nullptr, 0, 0};
};

// The rate is settled here for the object's whole life; NaN fails the comparison and so takes the
// default as well.
OscillationScoreEstimator::OscillationScoreEstimator(float samplingRate)
    : samplingRate_(samplingRate > 0.0f ? samplingRate
                                        : kDefaultSamplingRate) {}

OscillationScoreEstimator::~OscillationScoreEstimator() { reset(); }

Status OscillationScoreEstimator::setBand(float Fmin, float Fmax) {
  return storeAcceptedBand(samplingRate_, Fmin, Fmax, Fmin_, Fmax_);
}

void OscillationScoreEstimator::emptyResults() {
  Fmin_ = -1.0f;
  Fmax_ = -1.0f;
  averagedBins_.clear();
  flattenedBins_.clear();
  spectrumValues_.clear();
  oscillationScore_ = kUnsetValue;
  confidenceScore_ = 0.0f;
  variation_ = kInitialVariation;
  oscillationFrequency_ = kUnsetValue;
  windowHalfWidth_ = -1;
  binCount_ = -1;
  std::vector<float> trialScores = std::move(diagnostics_.trialScores);
  trialScores.clear();
  diagnostics_ = EstimatorDiagnostics();
  diagnostics_.trialScores = std::move(trialScores);
  holdsResults_ = false;
}

Status OscillationScoreEstimator::reset() {
  workspace_.reset();
  if (!holdsResults_) return kSuccess;
  emptyResults();
  Correlogram().swap(averagedBins_);
  Correlogram().swap(flattenedBins_);
  std::vector<float>().swap(spectrumValues_);
  std::vector<float>().swap(diagnostics_.trialScores);
  return kSuccess;
}

const float* OscillationScoreEstimator::averagedCorrelogram() const {
  return averagedBins_.empty() ? nullptr : averagedBins_.data();
}

const float* OscillationScoreEstimator::flattenedCorrelogram() const {
  return flattenedBins_.empty() ? nullptr : flattenedBins_.data();
}

const float* OscillationScoreEstimator::spectrum() const {
  return spectrumValues_.empty() ? nullptr : spectrumValues_.data();
}

// The test comes before the copy, so refused options leave the old ones whole.
Status OscillationScoreEstimator::setOptions(const EstimatorOptions& options) {
  if (options.threadCount < 0) return kFailure;
  options_ = options;
  return kSuccess;
}

// The argument test of both computes; records why it failed.
Status OscillationScoreEstimator::testArguments(const int* const* trains,
                                                const int* spikeCounts,
                                                int trialCount,
                                                int trialLength, float Fmin,
                                                float Fmax) {
  // The record is started afresh with this call's inputs before anything is tested, so an earlier
  // reason cannot linger. Nothing else in the estimator changes here, and a refused call leaves
  // the previous results readable.
  failure_ = EstimatorFailure();
  failure_.samplingRate = samplingRate_;
  failure_.Fmin = Fmin;
  failure_.Fmax = Fmax;
  failure_.trialLength = trialLength;
  const auto fail = [this](EstimatorError error) {
    failure_.error = error;
    return kFailure;
  };
  if (trialCount <= 0) return fail(EstimatorError::kNoTrials);
  if (trialLength <= 0) return fail(EstimatorError::kTrialLengthNotPositive);
  if (trains == nullptr || spikeCounts == nullptr)
    return fail(EstimatorError::kMissingArrays);
  return kSuccess;
}

Status OscillationScoreEstimator::compute(const int* const* trains,
                                          const int* spikeCounts,
                                          int trialCount, int trialLength,
                                          float Fmin, float Fmax) {
  if (testArguments(trains, spikeCounts, trialCount, trialLength, Fmin,
                    Fmax) != kSuccess)
    return kFailure;
  CorrelogramScorer scorer(samplingRate_);
  return computeWith(trains, spikeCounts, trialCount, trialLength, Fmin, Fmax,
                     scorer);
}

Status OscillationScoreEstimator::compute(const int* const* trains,
                                          const int* spikeCounts,
                                          int trialCount, int trialLength,
                                          float Fmin, float Fmax,
                                          CorrelogramScorer& scorer) {
  if (testArguments(trains, spikeCounts, trialCount, trialLength, Fmin,
                    Fmax) != kSuccess)
    return kFailure;
  const float lentRate = scorer.samplingRate();
  // The bits are compared, so the lent scorer serves only at precisely this rate; with another
  // one, band bins and frequencies would be worked out on the wrong scale. Otherwise a scorer made
  // for this call takes its place.
  if (std::memcmp(&lentRate, &samplingRate_, sizeof lentRate) != 0) {
    CorrelogramScorer own(samplingRate_);
    return computeWith(trains, spikeCounts, trialCount, trialLength, Fmin,
                       Fmax, own);
  }
  return computeWith(trains, spikeCounts, trialCount, trialLength, Fmin, Fmax,
                     scorer);
}

Status OscillationScoreEstimator::computeWith(const int* const* trains,
                                              const int* spikeCounts,
                                              int trialCount, int trialLength,
                                              float Fmin, float Fmax,
                                              CorrelogramScorer& scorer) {
  emptyResults();
  holdsResults_ = true;
  // Every scorer of this compute, the lent one included, fills the
  // flattened stretch by the options' rule.
  scorer.setPlateau(options_.plateau);

  int m = 0;
  failure_ = checkEstimatorSettings(samplingRate_, Fmin, Fmax, trialLength, m,
                                    options_.window);
  if (failure_.error == EstimatorError::kBandRefused) return kFailure;
  setBand(Fmin, Fmax);
  if (failure_.error != EstimatorError::kNone) {
    reset();
    return kFailure;
  }
  if (workspace_ &&
      (workspace_->halfWidth != m || workspace_->trialLength != trialLength))
    workspace_.reset();
  if (!workspace_) workspace_.reset(new (std::nothrow) Workspace(m, trialLength));
  if (!workspace_) return failWith(EstimatorError::kOutOfMemory);
  Workspace& work = *workspace_;
  const EstimatorError error =
      prepareStorage(trialCount, trialLength, m, work);
  if (error != EstimatorError::kNone) {
    failWith(error);
    failure_.halfWidth = m;  // the message says what the window needs
    return kFailure;
  }
  if (!countTrials(trains, spikeCounts, trialCount, trialLength, scorer, work))
    return failWith(EstimatorError::kStopped);
  tallyTrials(trains, spikeCounts, trialCount, trialLength,
              work.average.qualifying);
  return scoreAverage(trains, spikeCounts, trialCount, trialLength, scorer);
}

Status OscillationScoreEstimator::failWith(EstimatorError error) {
  reset();
  failure_.error = error;
  return kFailure;
}

// The correlogram, the trials' scores, the average and the overlap
// factors of one compute; the window's half-width and trial length are
// recorded in the diagnostics.
EstimatorError OscillationScoreEstimator::prepareStorage(int trialCount,
                                                         int trialLength,
                                                         int m,
                                                         Workspace& work) {
  const int bins = 2 * m + 1;
  const std::size_t binTotal = static_cast<std::size_t>(bins);
  work.correlogram.setRoute(options_.countingRoute);
  try {
    if (work.correlogramError != 0 || work.correlogram.bins() == nullptr)
      throw std::bad_alloc();
    diagnostics_.trialScores.assign(static_cast<std::size_t>(trialCount),
                                    kUnsetValue);
    averagedBins_.assign(binTotal, 0.0f);
    if (options_.overlapCorrection) {
      diagnostics_.overlapCorrected = true;
      if (work.overlap.empty()) work.overlap = overlapFactors(m, trialLength);
      work.corrected.resize(binTotal);
    }
  } catch (const std::bad_alloc&) {
    return EstimatorError::kOutOfMemory;
  }
  windowHalfWidth_ = m;
  binCount_ = bins;
  diagnostics_.samplingRate = samplingRate_;
  diagnostics_.Fmin = Fmin_;
  diagnostics_.Fmax = Fmax_;
  diagnostics_.trialLength = trialLength;
  diagnostics_.halfWidth = m;
  diagnostics_.bandHalfWidth = failure_.halfWidth;
  diagnostics_.plateau = options_.plateau;
  work.average = QualifyingSum{averagedBins_.data(), bins, m};
  return EstimatorError::kNone;
}

// Counts every trial into the average and scores each one (when the
// options ask), on the workers or the calling thread. False when the
// progress hook stopped it.
bool OscillationScoreEstimator::countTrials(const int* const* trains,
                                            const int* spikeCounts,
                                            int trialCount, int trialLength,
                                            CorrelogramScorer& scorer,
                                            Workspace& work) {
  const int m = windowHalfWidth_;
  const int bins = binCount_;
  SpikeCorrelogram& correlogram = work.correlogram;
  QualifyingSum& average = work.average;
  std::vector<float>& corrected = work.corrected;
  std::vector<float>& trialScores = diagnostics_.trialScores;
  const bool scoreTrials = options_.scoreTrials;
  const double* factors =
      options_.overlapCorrection ? work.overlap.data() : nullptr;
  bool stopped = false;
  const int workers =
      scoreTrials ? planWorkers(options_.threadCount, trialCount, m).workers
                  : 1;
  if (workers > 1) {
    TrialJob job(trialCount);
    job.trains = trains;
    job.spikeCounts = spikeCounts;
    job.bins = bins;
    job.Fmin = Fmin_;
    job.Fmax = Fmax_;
    job.scores = trialScores.data();
    job.average = &average;
    job.overlap = factors;
    const float rate = samplingRate_;
    const PlateauRule plateau = options_.plateau;
    const CountingRoute route = options_.countingRoute;
    // A helper that cannot get its own correlogram or scorer takes no item;
    // the calling thread, which has both, can do them all.
    auto helper = [&job, m, trialLength, rate, plateau, route]() noexcept {
      struct Leaving {
        TrialJob& job;
        ~Leaving() {
          job.helpersRunning.fetch_sub(1);
          job.helperEnded.notify();
        }
      } leaving{job};
      try {
        int error = 0;
        SpikeCorrelogram own(m, trialLength, error);
        if (error != 0 || own.bins() == nullptr) return;
        own.setRoute(route);
        CorrelogramScorer ownScorer(rate);
        ownScorer.setPlateau(plateau);
        std::vector<float> ownCorrected(job.overlap != nullptr ? job.bins : 0);
        QueueStopper halted;
        halted.queue = &job.queue;
        runTrialWorker(job, own, ownScorer, ownCorrected.data(), halted);
      } catch (...) {
        // Nothing here is meant to throw; a thread must not let anything out.
      }
    };
    QueueStopper asking;
    asking.hook = &progress_;
    asking.queue = &job.queue;
    {
      WorkerThreads helpers;
      job.helpersRunning.store(workers - 1);
      const int started = helpers.start(workers - 1, helper);
      job.helpersRunning.fetch_sub(workers - 1 - started);
      runHaltingOnExit(job.queue, [&] {
        runTrialWorker(job, correlogram, scorer, corrected.data(), asking);
        // The calling thread's items are done; it goes on asking while the
        // helpers finish theirs.
        while (job.helpersRunning.load() > 0 && !job.queue.halted()) {
          if (!asking.goOn(job.queue.claimed(), job.trialCount)) break;
          job.helperEnded.waitFor(std::chrono::milliseconds(20), [&job] {
            return job.helpersRunning.load() <= 0 || job.queue.halted();
          });
        }
      });
    }
    if (asking.stopped) stopped = true;
  } else if (scoreTrials) {
    for (int i = 0; i < trialCount; ++i) {
      if (!progress_.goOn(i, trialCount)) {
        stopped = true;
        break;
      }
      if (spikeCounts[i] == 0) continue;
      StopperCheck<const ProgressHook> within{&progress_, i, trialCount};
      if (!correlogram.accumulate(trains[i], spikeCounts[i], trains[i],
                                  spikeCounts[i], 0, within.check())) {
        stopped = true;
        break;
      }
      const float* counted = correlogram.bins();
      const float* trial = trialBins(counted, bins, factors, corrected.data());
      average.add(counted, trial);
      // The scorer works on its own copy, so the bins can be read in place.
      scorer.compute(trial, bins, Fmin_, Fmax_);
      trialScores[static_cast<std::size_t>(i)] = scorer.score();
    }
  } else {
    QueueStopper asking;
    asking.hook = &progress_;
    sumQualifying(trains, spikeCounts, trialCount, correlogram, factors,
                  corrected.data(), average, asking);
    stopped = asking.stopped;
  }
  return !stopped;
}

// The trials' counts for the diagnostics: those that entered the average,
// the spikes, the stamps past the trial's end, the empty and the unscorable
// trials; then the confidence over the trials' scores.
void OscillationScoreEstimator::tallyTrials(const int* const* trains,
                                            const int* spikeCounts,
                                            int trialCount, int trialLength,
                                            int qualifying) {
  const bool scoreTrials = options_.scoreTrials;
  const std::vector<float>& trialScores = diagnostics_.trialScores;
  diagnostics_.qualifyingTrials = qualifying;
  for (int i = 0; i < trialCount; ++i) {
    if (spikeCounts[i] > 0) diagnostics_.spikeTotal += spikeCounts[i];
    if (spikeCounts[i] > 0 && trains[i] != nullptr)
      for (int j = 0; j < spikeCounts[i]; ++j)
        if (trains[i][j] >= trialLength) ++diagnostics_.stampsPastEnd;
    if (spikeCounts[i] == 0)
      ++diagnostics_.emptyTrials;
    else if (scoreTrials && !(trialScores[static_cast<std::size_t>(i)] >= 0.0f))
      ++diagnostics_.unscorableTrials;
  }

  if (scoreTrials)
    computeConfidence(trialScores.data(), trialCount, variation_,
                      confidenceScore_);
}

// The average as a rate, scored, and what its spectrum and the trials'
// phases say.
Status OscillationScoreEstimator::scoreAverage(const int* const* trains,
                                               const int* spikeCounts,
                                               int trialCount, int trialLength,
                                               CorrelogramScorer& scorer) {
  const int m = windowHalfWidth_;
  const int bins = binCount_;
  const std::size_t binTotal = static_cast<std::size_t>(bins);
  const int qualifying = diagnostics_.qualifyingTrials;
  // The sum as a rate: pairs per second of the qualifying trials.
  sumToRate(averagedBins_.data(), bins, qualifying, trialLength,
            samplingRate_);

  scorer.compute(averagedBins_.data(), bins, Fmin_, Fmax_);
  oscillationScore_ = scorer.score();
  oscillationFrequency_ = scorer.frequency();
  diagnostics_.averageError = scorer.error();
  diagnostics_.peakLeft = scorer.peakLeft();
  diagnostics_.peakRight = scorer.peakRight();
  if (scorer.peakLeft() >= 0)
    diagnostics_.flattenedFraction =
        static_cast<double>(scorer.peakRight() - scorer.peakLeft() + 1) / bins;
  if (options_.describeAverage)
    describeSpectrum(scorer, m, samplingRate_, diagnostics_);
  if (options_.measureTrialLocking && scorer.error() == ScorerError::kNone)
    describeTrialLocking(trains, spikeCounts, trialCount, trialLength,
                         static_cast<double>(oscillationFrequency_),
                         samplingRate_, diagnostics_);
  try {
    if (options_.describeAverage)
      diagnostics_.peakRemainsRatio = remainsRatio(
          scorer.flattened(), bins, scorer.peakLeft(), scorer.peakRight());
    if (scorer.flattened() != nullptr)
      flattenedBins_.assign(scorer.flattened(), scorer.flattened() + binTotal);
    if (scorer.spectrum() != nullptr)
      spectrumValues_.assign(scorer.spectrum(),
                             scorer.spectrum() + binTotal / 2);
  } catch (const std::bad_alloc&) {
    return failWith(EstimatorError::kOutOfMemory);
  }
  return kSuccess;
}

}  // namespace vantorel
