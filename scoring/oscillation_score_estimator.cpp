#include "scoring/oscillation_score_estimator.h"

#include <atomic>
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "scoring/correlogram_scorer.h"
#include "scoring/spike_correlogram.h"
#include "scoring/worker_threads.h"

namespace vantorel {
namespace {

// The per-trial scoring spread over workers. Item 0 is the sum of the
// qualifying trials, formed by one worker in trial order; item i + 1 is the
// score of trial i. Each worker has its own correlogram and scorer, and
// every item writes only its own outputs, so the results do not depend on
// who takes what.
struct TrialJob {
  const int* const* trains;
  const int* spikeCounts;
  std::int64_t trialCount;
  int bins;
  int centre;
  float Fmin;
  float Fmax;
  float* scores;
  float* sum;
  // The overlap envelope's factors, one per bin, or null without the
  // correction.
  const double* overlap = nullptr;
  int qualifying = 0;
  std::atomic<std::int64_t> next{0};
  // Set when the calling thread's hook says stop: every worker ends.
  std::atomic<bool> halt{false};
};

// Whether a compute goes on. The calling thread asks the caller's hook
// (hook set); every thread reads the shared halt (when there is one), which
// a "no" sets.
struct Stopper {
  const ProgressHook* hook = nullptr;
  std::atomic<bool>* halt = nullptr;
  bool stopped = false;

  bool goOn(std::int64_t done, std::int64_t total) {
    if (halt != nullptr && halt->load(std::memory_order_relaxed)) return false;
    if (hook != nullptr && !hook->goOn(done, total)) {
      stopped = true;
      if (halt != nullptr) halt->store(true);
      return false;
    }
    return true;
  }
};

// factors[k] = L / (L - |k - M|) for the bins of a window of half-width M
// in trials of L samples; 0 where no pair can be (|k - M| >= L).
std::vector<double> overlapFactors(int halfWidth, int trialLength) {
  const std::size_t bins = 2 * static_cast<std::size_t>(halfWidth) + 1;
  std::vector<double> factors(bins);
  const double length = static_cast<double>(trialLength);
  for (std::size_t k = 0; k < bins; ++k) {
    const double lag = std::fabs(static_cast<double>(k) - halfWidth);
    factors[k] = lag < length ? length / (length - lag) : 0.0;
  }
  return factors;
}



// Adds the trials whose centre bin is positive to `sum`, in trial order, as
// they are counted; returns how many qualified. A trial without spikes (all
// zeros) or with a negative count or a missing array (marked invalid by the
// correlogram) never qualifies.
// The trial's bins as they are scored and summed: as counted, or divided by
// the overlap envelope into `corrected` (room for bins values) when
// factors is not null, each value formed in double and rounded once.
const float* trialBins(const float* counted, int bins, const double* factors,
                       float* corrected) {
  if (factors == nullptr) return counted;
  for (int k = 0; k < bins; ++k)
    corrected[k] =
        static_cast<float>(static_cast<double>(counted[k]) * factors[k]);
  return corrected;
}

// Asks stop before each trial and ends early when it says no.
int sumQualifying(const int* const* trains, const int* spikeCounts,
                  std::int64_t trialCount, int centre, int bins,
                  SpikeCorrelogram& correlogram, float* sum,
                  const double* factors, float* corrected, Stopper& stop) {
  int qualifying = 0;
  for (std::int64_t i = 0; i < trialCount; ++i) {
    if (!stop.goOn(i, trialCount)) break;
    if (spikeCounts[i] == 0) continue;
    correlogram.accumulate(trains[i], spikeCounts[i], trains[i], spikeCounts[i], 0);
    const float* counted = correlogram.bins();
    if (counted[centre] > 0.0f) {
      ++qualifying;
      const float* trial = trialBins(counted, bins, factors, corrected);
      for (int k = 0; k < bins; ++k) sum[k] += trial[k];
    }
  }
  return qualifying;
}

void runTrialWorker(TrialJob& job, SpikeCorrelogram& correlogram,
                    CorrelogramScorer& scorer, float* corrected,
                    Stopper& stop) noexcept {
  for (;;) {
    const std::int64_t taken = job.next.load(std::memory_order_relaxed);
    if (!stop.goOn(std::min(taken, job.trialCount), job.trialCount)) return;
    const std::int64_t item = job.next.fetch_add(1, std::memory_order_relaxed);
    if (item > job.trialCount) return;
    if (item == 0) {
      job.qualifying = sumQualifying(job.trains, job.spikeCounts, job.trialCount,
                                     job.centre, job.bins, correlogram, job.sum,
                                     job.overlap, corrected, stop);
      continue;
    }
    const std::int64_t i = item - 1;
    if (job.spikeCounts[i] == 0) continue;
    correlogram.accumulate(job.trains[i], job.spikeCounts[i], job.trains[i],
                           job.spikeCounts[i], 0);
    // The scorer works on its own copy, so the bins can be read in place.
    scorer.compute(trialBins(correlogram.bins(), job.bins, job.overlap, corrected),
                   job.bins, job.Fmin, job.Fmax);
    job.scores[i] = scorer.score();
  }
}

}  // namespace

double log2Of(double x) { return std::log(x) / std::log(2.0); }

void computeConfidence(const float* scores, int count, float& variation,
                       float& confidence) {
  if (scores == nullptr || count <= 0) return;
  double validSum = 0.0;
  for (int i = 0; i < count; ++i)
    if (scores[i] >= 0.0f) validSum += static_cast<double>(scores[i]);
  const double mean = validSum / static_cast<double>(count);
  if (count <= 1 || mean == 0.0 || std::isnan(mean)) return;
  double squares = 0.0;
  for (int i = 0; i < count; ++i) {
    const double deviation =
        scores[i] >= 0.0f ? static_cast<double>(scores[i]) - mean : mean;
    squares += deviation * deviation;
  }
  const double cv = std::sqrt(squares / static_cast<double>(count - 1)) / mean;
  variation = static_cast<float>(cv);
  confidence = static_cast<float>(1.0 / (cv + 1.0));
}

OscillationScoreEstimator::OscillationScoreEstimator(float samplingRate)
    : samplingRate_(samplingRate > 0.0f ? samplingRate
                                        : kDefaultSamplingRate) {}

OscillationScoreEstimator::~OscillationScoreEstimator() { reset(); }

Status OscillationScoreEstimator::setBand(float Fmin, float Fmax) {
  return storeAcceptedBand(samplingRate_, Fmin, Fmax, Fmin_, Fmax_);
}

EstimatorFailure checkEstimatorSettings(float samplingRate, float Fmin,
                                        float Fmax, int trialLength,
                                        int& halfWidth) {
  EstimatorFailure failure;
  failure.samplingRate = samplingRate;
  failure.Fmin = Fmin;
  failure.Fmax = Fmax;
  failure.trialLength = trialLength;
  if (trialLength <= 0) {
    failure.error = EstimatorError::kTrialLengthNotPositive;
    return failure;
  }
  if (!isAcceptedBand(samplingRate, Fmin, Fmax)) {
    failure.error = EstimatorError::kBandRefused;
    return failure;
  }
  int m = 0;
  if (OscillationScoreEstimator::halfWidthFor(samplingRate, Fmin, m) !=
      kSuccess) {
    failure.error = EstimatorError::kWindowTooWide;
    return failure;
  }
  failure.halfWidth = m;
  halfWidth = m;
  if (SpikeCorrelogram::isValidWindow(m, trialLength) == 0)
    failure.error = EstimatorError::kTrialShorterThanWindow;
  return failure;
}

int shortestTrialLength(float samplingRate) {
  int m = 0;
  if (OscillationScoreEstimator::halfWidthFor(samplingRate,
                                              samplingRate * 0.5f,
                                              m) != kSuccess)
    return -1;
  return m;
}

double smallestFittingFmin(float samplingRate, int maxHalfWidth) {
  if (!(samplingRate > 0.0f) || !std::isfinite(samplingRate)) return -1.0;
  int limit = maxHalfWidth < kMaxHalfWidth ? maxHalfWidth : kMaxHalfWidth;
  if (limit < 8) return -1.0;
  int power = 8;  // the largest power of two not above limit
  while (power <= limit / 2) power *= 2;
  const int shortest = shortestTrialLength(samplingRate);
  if (shortest < 0 || shortest > power) return -1.0;
  // 3 fs / Fmin <= power, rounded up to four significant digits and
  // stepped up until the float that a caller types is accepted too.
  const double exact = 3.0 * static_cast<double>(samplingRate) / power;
  const double step = std::pow(10.0, std::floor(std::log10(exact)) - 3.0);
  double fmin = std::ceil(exact / step - 1e-9) * step;
  for (int tries = 0; tries < 100; ++tries, fmin += step) {
    int m = 0;
    if (OscillationScoreEstimator::halfWidthFor(
            samplingRate, static_cast<float>(fmin), m) == kSuccess &&
        m <= power)
      return fmin;
  }
  return -1.0;
}

unsigned estimatorWarnings(const EstimatorDiagnostics& diagnostics) {
  unsigned warnings = kNoWarning;
  if (diagnostics.averageError == ScorerError::kNone &&
      diagnostics.flattenedFraction > kEnvelopeWarningFraction)
    warnings |= kWarnEnvelopeFlattened;
  if (diagnostics.spikeTotal < kFewSpikesWarningCount)
    warnings |= kWarnFewSpikes;
  return warnings;
}

const char* estimatorWarningMessage(unsigned warning,
                                    const EstimatorDiagnostics& diagnostics,
                                    char* buffer, std::size_t capacity) {
  if (capacity == 0) return buffer;
  buffer[0] = '\0';
  const int trials = static_cast<int>(diagnostics.trialScores.size());
  if (warning == kWarnEnvelopeFlattened)
    std::snprintf(buffer, capacity,
                  "the central peak's removal covered %.0f %% of the window; "
                  "the score reads the trials' envelope, not a rhythm: use "
                  "longer trials or a higher Fmin%s",
                  100.0 * diagnostics.flattenedFraction,
                  diagnostics.overlapCorrected ? ""
                                               : ", or the overlap correction");
  else if (warning == kWarnFewSpikes)
    std::snprintf(buffer, capacity,
                  "only %lld spike%s in %d trial%s: too few to score "
                  "reliably; record more trials",
                  diagnostics.spikeTotal, diagnostics.spikeTotal == 1 ? "" : "s",
                  trials, trials == 1 ? "" : "s");
  return buffer;
}

namespace {

// The shortest "%.*g" text of a float that reads back as the same float,
// with at least as many digits as its whole part has (100, not 1e+02).
const char* shortest(float value, char (&text)[32]) {
  const double wide = static_cast<double>(value);
  int wholeDigits = 1;
  for (double v = std::fabs(wide); v >= 10.0 && wholeDigits < 9; v /= 10.0)
    ++wholeDigits;
  for (int digits = wholeDigits; digits <= 9; ++digits) {
    std::snprintf(text, sizeof text, "%.*g", digits, wide);
    if (std::strtof(text, nullptr) == value) break;
  }
  return text;
}

const char* fourDigits(double value, char (&text)[32]) {
  std::snprintf(text, sizeof text, "%.4g", value);
  return text;
}

}  // namespace

const char* estimatorMessage(const EstimatorFailure& failure, char* buffer,
                             std::size_t capacity) {
  if (capacity == 0) return buffer;
  buffer[0] = '\0';
  char fs[32], fmin[32], fmax[32], other[32], seconds[32], window[32];
  shortest(failure.samplingRate, fs);
  shortest(failure.Fmin, fmin);
  shortest(failure.Fmax, fmax);
  switch (failure.error) {
    case EstimatorError::kNone:
      break;
    case EstimatorError::kNoTrials:
      std::snprintf(buffer, capacity, "There are no trials to score.");
      break;
    case EstimatorError::kTrialLengthNotPositive:
      std::snprintf(buffer, capacity,
                    "The trial length of %d sampling units is not positive.",
                    failure.trialLength);
      break;
    case EstimatorError::kMissingArrays:
      std::snprintf(buffer, capacity,
                    "The trial set lacks its time-stamp or its count array.");
      break;
    case EstimatorError::kBandRefused:
      std::snprintf(buffer, capacity,
                    "The band Fmin = %s Hz, Fmax = %s Hz is refused: it "
                    "needs 0 < Fmin < Fmax <= fs / 2 = %s Hz.",
                    fmin, fmax, shortest(failure.samplingRate * 0.5f, other));
      break;
    case EstimatorError::kWindowTooWide: {
      const double lowest = smallestFittingFmin(failure.samplingRate,
                                                kMaxHalfWidth);
      if (lowest > 0.0)
        std::snprintf(buffer, capacity,
                      "Fmin = %s Hz needs a correlogram window wider than %d "
                      "sampling units a side at %s Hz: raise Fmin to at "
                      "least %s Hz.",
                      fmin, kMaxHalfWidth, fs, fourDigits(lowest, other));
      else
        std::snprintf(buffer, capacity,
                      "At %s Hz every band needs a correlogram window wider "
                      "than %d sampling units a side: the sampling rate is "
                      "too high.",
                      fs, kMaxHalfWidth);
      break;
    }
    case EstimatorError::kTrialShorterThanWindow: {
      const double rate = static_cast<double>(failure.samplingRate);
      fourDigits(failure.trialLength / rate, seconds);
      fourDigits(failure.halfWidth / rate, window);
      const int written = std::snprintf(
          buffer, capacity,
          "The trial length of %d sampling units (%s s) is shorter than the "
          "correlogram window of %d sampling units (%s s) that Fmin = %s Hz "
          "needs at %s Hz: ",
          failure.trialLength, seconds, failure.halfWidth, window, fmin, fs);
      if (written < 0 || static_cast<std::size_t>(written) >= capacity) break;
      const double lowest =
          smallestFittingFmin(failure.samplingRate, failure.trialLength);
      if (lowest > 0.0)
        std::snprintf(buffer + written, capacity - written,
                      "use trials of at least %d sampling units, or raise "
                      "Fmin to at least %s Hz.",
                      failure.halfWidth, fourDigits(lowest, other));
      else
        std::snprintf(buffer + written, capacity - written,
                      "no Fmin fits trials this short; use trials of at "
                      "least %d sampling units.",
                      shortestTrialLength(failure.samplingRate));
      break;
    }
    case EstimatorError::kOutOfMemory:
      std::snprintf(buffer, capacity,
                    "Not enough memory for the correlograms of these trials.");
      break;
    case EstimatorError::kStopped:
      std::snprintf(buffer, capacity, "The computation was stopped.");
      break;
  }
  return buffer;
}

Status OscillationScoreEstimator::reset() {
  if (!holdsResults_) return kSuccess;
  trains_ = nullptr;
  spikeCounts_ = nullptr;
  trialCount_ = -1;
  trialLength_ = -1;
  Fmin_ = -1.0f;
  Fmax_ = -1.0f;
  Correlogram().swap(averagedBins_);
  Correlogram().swap(flattenedBins_);
  std::vector<float>().swap(spectrumValues_);
  oscillationScore_ = kUnsetValue;
  confidenceScore_ = 0.0f;
  variation_ = kInitialVariation;
  oscillationFrequency_ = kUnsetValue;
  windowHalfWidth_ = -1;
  binCount_ = -1;
  diagnostics_ = EstimatorDiagnostics();
  holdsResults_ = false;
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

// M = 2^ceil(log2 X), X = fs/4 when log2(fs/4) >= log2(3 fs / Fmin), else
// 3 fs / Fmin. The power is taken from the binary exponent of X, so an X that
// is itself a power of two gives M = X exactly (ln(x)/ln(2) can come out a
// hair above the integer there).
Status OscillationScoreEstimator::halfWidthFor(float samplingRate, float Fmin,
                                               int& halfWidth) {
  const double fs = samplingRate;
  const double quarter = fs * 0.25;
  const double cycles = 3.0 * fs / static_cast<double>(Fmin);
  const double x = log2Of(quarter) >= log2Of(cycles) ? quarter : cycles;
  if (!std::isfinite(x) || !(x > 0.0)) return kFailure;
  int exponent = 0;
  const double mantissa = std::frexp(x, &exponent);  // x = mantissa * 2^exponent
  if (mantissa == 0.5) --exponent;
  if (exponent < 3) exponent = 3;
  if (exponent > 30) return kFailure;
  const int m = 1 << exponent;
  if (m > kMaxHalfWidth) return kFailure;
  halfWidth = m;
  return kSuccess;
}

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
  const auto fail = [this](EstimatorError error) {
    failure_.error = error;
    return kFailure;
  };
  reset();
  holdsResults_ = true;
  trains_ = trains;
  spikeCounts_ = spikeCounts;
  trialCount_ = trialCount;
  trialLength_ = trialLength;

  int m = 0;
  failure_ = checkEstimatorSettings(samplingRate_, Fmin, Fmax, trialLength, m);
  if (failure_.error == EstimatorError::kBandRefused) return kFailure;
  setBand(Fmin, Fmax);
  if (failure_.error != EstimatorError::kNone) {
    reset();
    return kFailure;
  }
  const int bins = 2 * m + 1;
  const std::size_t binTotal = static_cast<std::size_t>(bins);
  const bool scoreTrials = options_.scoreTrials;

  int errorFlag = 0;
  SpikeCorrelogram correlogram(m, trialLength, errorFlag);
  std::vector<float>& trialScores = diagnostics_.trialScores;
  std::vector<double> overlap;
  std::vector<float> corrected;
  try {
    if (errorFlag != 0 || correlogram.bins() == nullptr)
      throw std::bad_alloc();
    trialScores.assign(static_cast<std::size_t>(trialCount), kUnsetValue);
    averagedBins_.assign(binTotal, 0.0f);
    if (options_.overlapCorrection) {
      diagnostics_.overlapCorrected = true;
      overlap = overlapFactors(m, trialLength);
      corrected.resize(binTotal);
    }
  } catch (const std::bad_alloc&) {
    reset();
    return fail(EstimatorError::kOutOfMemory);
  }
  windowHalfWidth_ = m;
  binCount_ = bins;

  // The average takes the trials whose centre bin is positive, summed in
  // trial order as they are counted.
  int qualifying = 0;
  bool stopped = false;
  const int workers =
      scoreTrials ? workerCount(options_.threadCount, trialCount) : 1;
  if (workers > 1) {
    TrialJob job;
    job.trains = trains;
    job.spikeCounts = spikeCounts;
    job.trialCount = trialCount;
    job.bins = bins;
    job.centre = m;
    job.Fmin = Fmin_;
    job.Fmax = Fmax_;
    job.scores = trialScores.data();
    job.sum = averagedBins_.data();
    job.overlap = overlap.empty() ? nullptr : overlap.data();
    const float rate = samplingRate_;
    // A helper that cannot get its own correlogram or scorer takes no item;
    // the calling thread, which has both, can do them all.
    auto helper = [&job, m, trialLength, rate]() noexcept {
      try {
        int error = 0;
        SpikeCorrelogram own(m, trialLength, error);
        if (error != 0 || own.bins() == nullptr) return;
        CorrelogramScorer ownScorer(rate);
        std::vector<float> ownCorrected(job.overlap != nullptr ? job.bins : 0);
        Stopper halted;
        halted.halt = &job.halt;
        runTrialWorker(job, own, ownScorer, ownCorrected.data(), halted);
      } catch (...) {
        // Nothing here is meant to throw; a thread must not let anything out.
      }
    };
    Stopper asking;
    asking.hook = &progress_;
    asking.halt = &job.halt;
    {
      WorkerThreads helpers;
      helpers.start(workers - 1, helper);
      runTrialWorker(job, correlogram, scorer, corrected.data(), asking);
    }
    if (asking.stopped) stopped = true;
    qualifying = job.qualifying;
  } else if (scoreTrials) {
    for (int i = 0; i < trialCount; ++i) {
      if (!progress_.goOn(i, trialCount)) {
        stopped = true;
        break;
      }
      if (spikeCounts[i] == 0) continue;
      correlogram.accumulate(trains[i], spikeCounts[i], trains[i],
                             spikeCounts[i], 0);
      const float* counted = correlogram.bins();
      const float* trial = trialBins(counted, bins,
                                     overlap.empty() ? nullptr : overlap.data(),
                                     corrected.data());
      if (counted[static_cast<std::size_t>(m)] > 0.0f) {
        ++qualifying;
        for (std::size_t k = 0; k < binTotal; ++k) averagedBins_[k] += trial[k];
      }
      // The scorer works on its own copy, so the bins can be read in place.
      scorer.compute(trial, bins, Fmin_, Fmax_);
      trialScores[static_cast<std::size_t>(i)] = scorer.score();
    }
  } else {
    Stopper asking;
    asking.hook = &progress_;
    qualifying = sumQualifying(trains, spikeCounts, trialCount, m, bins,
                               correlogram, averagedBins_.data(),
                               overlap.empty() ? nullptr : overlap.data(),
                               corrected.data(), asking);
    stopped = asking.stopped;
  }
  if (stopped) {
    reset();
    return fail(EstimatorError::kStopped);
  }
  diagnostics_.qualifyingTrials = qualifying;
  for (int i = 0; i < trialCount; ++i) {
    if (spikeCounts[i] > 0) diagnostics_.spikeTotal += spikeCounts[i];
    if (spikeCounts[i] == 0)
      ++diagnostics_.emptyTrials;
    else if (scoreTrials && !(trialScores[static_cast<std::size_t>(i)] >= 0.0f))
      ++diagnostics_.unscorableTrials;
  }

  if (scoreTrials)
    computeConfidence(trialScores.data(), trialCount, variation_,
                      confidenceScore_);

  // The sum as a rate: pairs per second of the qualifying trials.
  if (qualifying > 0) {
    const double seconds = static_cast<double>(qualifying) *
                           static_cast<double>(trialLength) /
                           static_cast<double>(samplingRate_);
    for (float& bin : averagedBins_)
      bin = static_cast<float>(static_cast<double>(bin) / seconds);
  }

  scorer.compute(averagedBins_.data(), bins, Fmin_, Fmax_);
  oscillationScore_ = scorer.score();
  oscillationFrequency_ = scorer.frequency();
  diagnostics_.averageError = scorer.error();
  diagnostics_.peakLeft = scorer.peakLeft();
  diagnostics_.peakRight = scorer.peakRight();
  if (scorer.peakLeft() >= 0)
    diagnostics_.flattenedFraction =
        static_cast<double>(scorer.peakRight() - scorer.peakLeft() + 1) / bins;
  try {
    if (scorer.flattened() != nullptr)
      flattenedBins_.assign(scorer.flattened(), scorer.flattened() + binTotal);
    if (scorer.spectrum() != nullptr)
      spectrumValues_.assign(scorer.spectrum(),
                             scorer.spectrum() + binTotal / 2);
  } catch (const std::bad_alloc&) {
    reset();
    return fail(EstimatorError::kOutOfMemory);
  }
  return kSuccess;
}

}  // namespace vantorel
