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
  const double fs = samplingRate_;
  if (Fmin > 0.0f && static_cast<double>(Fmax) <= fs * 0.5 && Fmin < Fmax) {
    Fmin_ = Fmin;
    Fmax_ = Fmax;
    return kSuccess;
  }
  return kFailure;
}

Status OscillationScoreEstimator::reset() {
  if (!holdsResults_) return kSuccess;
  trains_ = nullptr;
  spikeCounts_ = nullptr;
  std::vector<Correlogram>().swap(trialBins_);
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
Status OscillationScoreEstimator::computeHalfWidth(float Fmin,
                                                   int& halfWidth) const {
  const double fs = samplingRate_;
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
  if (computeHalfWidth(Fmin, m) != kSuccess ||
      SpikeCorrelogram::isValidWindow(m, trialLength) == 0) {
    reset();
    return kFailure;
  }
  const int bins = 2 * m + 1;
  const std::size_t binTotal = static_cast<std::size_t>(bins);
  if (static_cast<long long>(trialCount) * bins > kMaxHeldBins) {
    reset();
    return kFailure;
  }

  int errorFlag = 0;
  SpikeCorrelogram correlogram(m, trialLength, errorFlag);
  std::vector<float> trialScores;
  try {
    if (errorFlag != 0 || correlogram.bins() == nullptr)
      throw std::bad_alloc();
    trialScores.assign(static_cast<std::size_t>(trialCount), kUnsetValue);
    trialBins_.resize(static_cast<std::size_t>(trialCount));
    for (Correlogram& trial : trialBins_) trial.assign(binTotal, 0.0f);
    averagedBins_.assign(binTotal, 0.0f);
  } catch (const std::bad_alloc&) {
    reset();
    return kFailure;
  }
  windowHalfWidth_ = m;
  binCount_ = bins;

  for (int i = 0; i < trialCount; ++i) {
    // A negative count or a missing array is marked invalid by the
    // correlogram, scores -1 and never qualifies for the average.
    if (spikeCounts[i] == 0) continue;
    correlogram.accumulate(trains[i], spikeCounts[i], trains[i],
                           spikeCounts[i], 0);
    const float* source = correlogram.bins();
    Correlogram& target = trialBins_[static_cast<std::size_t>(i)];
    for (std::size_t k = 0; k < binTotal; ++k) target[k] = source[k];
    scorer.compute(target.data(), bins, Fmin_, Fmax_);
    trialScores[static_cast<std::size_t>(i)] = scorer.score();
  }

  computeConfidence(trialScores.data(), trialCount, variation_,
                    confidenceScore_);

  // Average over the trials whose centre bin is positive, as a rate.
  int qualifying = 0;
  for (const Correlogram& trial : trialBins_) {
    if (!(trial[static_cast<std::size_t>(m)] > 0.0f)) continue;
    ++qualifying;
    for (std::size_t k = 0; k < binTotal; ++k) averagedBins_[k] += trial[k];
  }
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
