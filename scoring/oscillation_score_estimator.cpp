#include "scoring/oscillation_score_estimator.h"

#include <cmath>
#include <cstddef>
#include <new>

#include "scoring/correlogram_scorer.h"
#include "scoring/spike_correlogram.h"

namespace vantorel {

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
  if (!isAcceptedBand(samplingRate_, Fmin, Fmax)) return kFailure;
  Fmin_ = Fmin;
  Fmax_ = Fmax;
  return kSuccess;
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

Status OscillationScoreEstimator::compute(const int* const* trains,
                                          const int* spikeCounts,
                                          int trialCount, int trialLength,
                                          float Fmin, float Fmax) {
  if (trialCount <= 0 || trialLength <= 0 || trains == nullptr ||
      spikeCounts == nullptr)
    return kFailure;

  reset();
  holdsResults_ = true;
  CorrelogramScorer scorer(samplingRate_);
  trains_ = trains;
  spikeCounts_ = spikeCounts;
  trialCount_ = trialCount;
  trialLength_ = trialLength;

  if (setBand(Fmin, Fmax) != kSuccess) return kFailure;

  int m = 0;
  if (halfWidthFor(samplingRate_, Fmin, m) != kSuccess ||
      SpikeCorrelogram::isValidWindow(m, trialLength) == 0) {
    reset();
    return kFailure;
  }
  const int bins = 2 * m + 1;
  const std::size_t binTotal = static_cast<std::size_t>(bins);

  int errorFlag = 0;
  SpikeCorrelogram correlogram(m, trialLength, errorFlag);
  std::vector<float> trialScores;
  try {
    if (errorFlag != 0 || correlogram.bins() == nullptr)
      throw std::bad_alloc();
    trialScores.assign(static_cast<std::size_t>(trialCount), kUnsetValue);
    averagedBins_.assign(binTotal, 0.0f);
  } catch (const std::bad_alloc&) {
    reset();
    return kFailure;
  }
  windowHalfWidth_ = m;
  binCount_ = bins;

  // The average takes the trials whose centre bin is positive, summed in
  // trial order as they are counted. A trial without spikes (all zeros) or
  // with a negative count or a missing array (marked invalid by the
  // correlogram) never qualifies, and the latter scores -1.
  int qualifying = 0;
  for (int i = 0; i < trialCount; ++i) {
    if (spikeCounts[i] == 0) continue;
    correlogram.accumulate(trains[i], spikeCounts[i], trains[i],
                           spikeCounts[i], 0);
    const float* trial = correlogram.bins();
    if (trial[static_cast<std::size_t>(m)] > 0.0f) {
      ++qualifying;
      for (std::size_t k = 0; k < binTotal; ++k) averagedBins_[k] += trial[k];
    }
    // The scorer works on its own copy, so the bins can be read in place.
    scorer.compute(trial, bins, Fmin_, Fmax_);
    trialScores[static_cast<std::size_t>(i)] = scorer.score();
  }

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
  std::vector<float>().swap(trialScores);

  scorer.compute(averagedBins_.data(), bins, Fmin_, Fmax_);
  oscillationScore_ = scorer.score();
  oscillationFrequency_ = scorer.frequency();
  try {
    if (scorer.flattened() != nullptr)
      flattenedBins_.assign(scorer.flattened(), scorer.flattened() + binTotal);
    if (scorer.spectrum() != nullptr)
      spectrumValues_.assign(scorer.spectrum(),
                             scorer.spectrum() + binTotal / 2);
  } catch (const std::bad_alloc&) {
    reset();
    return kFailure;
  }
  return kSuccess;
}

}  // namespace vantorel
