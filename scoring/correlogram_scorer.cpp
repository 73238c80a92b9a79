#include "scoring/correlogram_scorer.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstddef>
#include <new>

#include "scoring/peak_bounds.h"
#include "signal/gaussian_smooth.h"
#include "signal/windowed_spectrum.h"

namespace vantorel {
namespace {

// Why a smoothing failed: a width that rounds to nothing is refused; any
// other width failed for want of the kernel's or the blocked form's
// storage.
ScorerError smoothingFailure(float sigma) {
  return sigma > 0.0f && std::isnormal(sigma) ? ScorerError::kOutOfMemory
                                              : ScorerError::kSmoothingRefused;
}

constexpr float kPeakAngleDegrees = 10.0f;

std::unique_ptr<float[]> allocateFloats(int count) {
  return std::unique_ptr<float[]>(new (std::nothrow)
                                      float[static_cast<std::size_t>(count)]);
}

}  // namespace

int beyondBoundsWidth(float sigmaStrong) {
  // nearbyint rounds halves to even in the default rounding mode; a width
  // that is NaN, below 1 or beyond any array's reach is held to 1 .. INT_MAX.
  const double w = std::nearbyint(static_cast<double>(sigmaStrong));
  if (!(w >= 1.0)) return 1;
  if (w >= static_cast<double>(INT_MAX)) return INT_MAX;
  return static_cast<int>(w);
}

float levelBeyondBounds(const float* light, int n, int left, int right,
                        float sigmaStrong) {
  const std::int64_t w = beyondBoundsWidth(sigmaStrong);
  const std::int64_t leftFirst = std::max<std::int64_t>(0, left - w);
  const std::int64_t rightLast = std::min<std::int64_t>(n - 1, right + w);
  double sum = 0.0;
  std::int64_t count = 0;
  for (std::int64_t i = leftFirst; i < left; ++i, ++count)
    sum += static_cast<double>(light[i]);
  for (std::int64_t i = right + 1; i <= rightLast; ++i, ++count)
    sum += static_cast<double>(light[i]);
  if (count == 0) return light[left];
  return static_cast<float>(sum / static_cast<double>(count));
}

int bandBin(int n, float samplingRate, float edge) {
  const double binsPerHz =
      static_cast<double>(n) / static_cast<double>(samplingRate);
  return roundToInt(static_cast<float>(binsPerHz * static_cast<double>(edge)));
}

Status findBandPeak(const float* magnitudes, int h, int lo, int hi,
                    float& peak, int& index) {
  peak = 0.0f;
  index = lo;
  // An Fmax close to fs / 2 can round past the last bin; search what the
  // spectrum holds of the band.
  if (hi > h - 1) hi = h - 1;
  if (magnitudes == nullptr || lo < 0 || lo > h - 1 || lo > hi)
    return kFailure;
  peak = magnitudes[lo];
  for (int k = lo + 1; k <= hi; ++k) {
    if (magnitudes[k] > peak) {
      peak = magnitudes[k];
      index = k;
    }
  }
  return kSuccess;
}

CorrelogramScorer::CorrelogramScorer(float samplingRate)
    : samplingRate_(samplingRate) {}

bool isAcceptedBand(float samplingRate, float Fmin, float Fmax) {
  return Fmin > 0.0f &&
         static_cast<double>(samplingRate) * 0.5 >= static_cast<double>(Fmax) &&
         Fmin < Fmax;
}

Status storeAcceptedBand(float samplingRate, float Fmin, float Fmax,
                         float& storedFmin, float& storedFmax) {
  if (!isAcceptedBand(samplingRate, Fmin, Fmax)) return kFailure;
  storedFmin = Fmin;
  storedFmax = Fmax;
  return kSuccess;
}

Status CorrelogramScorer::setBand(float Fmin, float Fmax) {
  return storeAcceptedBand(samplingRate_, Fmin, Fmax, Fmin_, Fmax_);
}

Status CorrelogramScorer::reset() {
  if (!holdsArrays_) return kFailure;
  scored_ = false;
  holdsArrays_ = false;
  scoreResult_ = kUnsetValue;
  frequencyResult_ = kUnsetValue;
  binCount_ = -1;
  return kSuccess;
}

void CorrelogramScorer::releaseArrays() {
  inputBins_.reset();
  lightBins_.reset();
  strongBins_.reset();
  flattenedBins_.reset();
  magnitudes_.reset();
  capacity_ = 0;
}

void CorrelogramScorer::release() {
  reset();
  releaseArrays();
  lightSmoothing_.release();
  strongSmoothing_.release();
  spectrumWorkspace_.release();
}

// Room for n bins in every array, kept when there already is.
bool CorrelogramScorer::ensureStorage(int n) {
  if (capacity_ >= n) return true;
  releaseArrays();
  inputBins_ = allocateFloats(n);
  lightBins_ = allocateFloats(n);
  strongBins_ = allocateFloats(n);
  flattenedBins_ = allocateFloats(n);
  magnitudes_ = allocateFloats(n / 2 > 0 ? n / 2 : 1);
  if (!inputBins_ || !lightBins_ || !strongBins_ || !flattenedBins_ || !magnitudes_)
    return false;
  capacity_ = n;
  return true;
}

const char* scorerReason(ScorerError error) {
  switch (error) {
    case ScorerError::kNone: return "";
    case ScorerError::kNoInput: return "no correlogram";
    case ScorerError::kBandRefused: return "the band is refused";
    case ScorerError::kNoSpikes:
      return "no spike pairs: the correlogram is empty";
    case ScorerError::kSmoothingRefused: return "the smoothing was refused";
    case ScorerError::kNoPeakBounds: return "too few bins for a central peak";
    case ScorerError::kFlatSpectrum:
      return "no spikes beside the central peak: the flattened correlogram is "
             "flat";
    case ScorerError::kOutOfMemory: return "out of memory";
  }
  return "";
}

float CorrelogramScorer::compute(const float* values, int n, float Fmin,
                                 float Fmax) {
  reset();
  holdsArrays_ = true;
  error_ = ScorerError::kNone;
  peakLeft_ = peakRight_ = -1;
  bandLow_ = bandHigh_ = bandPeakBin_ = -1;
  bandSearched_ = false;
  if (values == nullptr || n <= 0) return fail(ScorerError::kNoInput);
  if (setBand(Fmin, Fmax) != kSuccess) return fail(ScorerError::kBandRefused);
  const float result = computeScore(values, n);
  if (result < 0.0f) {
    const ScorerError error = error_;
    bandLow_ = bandHigh_ = bandPeakBin_ = -1;
    bandSearched_ = false;
    reset();
    error_ = error;
    return kUnsetValue;
  }
  scored_ = true;
  return result;
}

// Everything after the argument tests; a negative result means failure and
// the caller resets.
float CorrelogramScorer::computeScore(const float* values, int n) {
  binCount_ = n;
  const int h = n / 2;
  const double fs = samplingRate_;
  const double samplesPerMs = fs * 0.001;

  if (!ensureStorage(n)) return fail(ScorerError::kOutOfMemory);
  for (int i = 0; i < n; ++i) inputBins_[i] = values[i];

  double lightMs = 134.0 / (static_cast<double>(Fmax_) * 1.5);
  if (lightMs > 2.0) lightMs = 2.0;
  const float sigmaLight = static_cast<float>(samplesPerMs * lightMs);
  // A smoothing that is refused leaves its output unwritten, and scoring
  // that would read indeterminate values: fail instead. This happens when a
  // width rounds to 0 in single precision (a denormal sampling rate) or its
  // kernel cannot be obtained.
  if (gaussianSmooth(inputBins_.get(), lightBins_.get(), n, sigmaLight,
                     lightSmoothing_) != kSuccess)
    return fail(smoothingFailure(sigmaLight));

  const float sigmaStrong = static_cast<float>(
      samplesPerMs * (268.0 / (static_cast<double>(Fmin_) * 1.5)));
  // Only the strong copy's largest value and the values the peak search
  // walks over are read, so a partial smoothing forms just those where it
  // can.
  PartialSmoothing strong(strongSmoothing_);
  if (strong.begin(inputBins_.get(), strongBins_.get(), n, sigmaStrong) != kSuccess)
    return fail(smoothingFailure(sigmaStrong));

  // Vertical scale: the strong copy's value range spans n units.
  float top = 0.0f;
  float bottom = 0.0f;
  if (strong.partial()) {
    // Nonnegative samples and weights: no value is below +0.
    top = strong.maximum();
  } else {
    top = strongBins_[0];
    float lowest = strongBins_[0];
    for (int i = 1; i < n; ++i) {
      if (strongBins_[i] > top) top = strongBins_[i];
      if (strongBins_[i] < lowest) lowest = strongBins_[i];
    }
    bottom = lowest < 0.0f ? lowest : 0.0f;
  }
  const double range = static_cast<double>(top) - static_cast<double>(bottom);
  float scale = 1.0f;
  if (range != 0.0 && !std::isnan(range)) {
    scale = static_cast<float>(static_cast<double>(n) / range);
  } else {
    // A flat copy of an invalid or empty correlogram cannot be scored.
    const float centreBin = inputBins_[h];
    if (centreBin == kInvalidBin || centreBin == 0.0f || std::isnan(centreBin))
      return fail(ScorerError::kNoSpikes);
  }

  int left = 0;
  int right = 0;
  if (findPeakBoundsOf([&strong](int i) { return strong.at(i); }, true, n, h,
                       kPeakAngleDegrees, scale, left, right) != kSuccess)
    return fail(ScorerError::kNoPeakBounds);
  peakLeft_ = left;
  peakRight_ = right;

  const float plateau =
      plateau_ == PlateauRule::kBeyondBounds
          ? levelBeyondBounds(lightBins_.get(), n, left, right, sigmaStrong)
          : static_cast<float>((static_cast<double>(lightBins_[left]) +
                                static_cast<double>(lightBins_[right])) *
                               0.5);
  for (int i = 0; i < n; ++i)
    flattenedBins_[i] = (i >= left && i <= right) ? plateau : lightBins_[i];

  // The transform length is 2h: for odd n the last bin does not enter. A
  // failed spectrum leaves zeros, so the mean below refuses it.
  // The magnitudes' sum, in index order, comes with them.
  double sum = 0.0;
  windowedSpectrum(flattenedBins_.get(), magnitudes_.get(), 2 * h,
                   spectrumWorkspace_, sum);

  const double halfAsFloat = static_cast<double>(static_cast<float>(h));
  const float mean = static_cast<float>(sum / halfAsFloat);

  const int lo = bandBin(n, samplingRate_, Fmin_);
  const int hi = bandBin(n, samplingRate_, Fmax_);
  float peak = 0.0f;
  int index = lo;
  bandSearched_ =
      findBandPeak(magnitudes_.get(), h, lo, hi, peak, index) == kSuccess;
  bandLow_ = lo;
  bandHigh_ = hi;
  bandPeakBin_ = index;

  if (!(mean > 0.0f)) return fail(ScorerError::kFlatSpectrum);

  scoreResult_ = static_cast<float>(static_cast<double>(peak) /
                                    static_cast<double>(mean));
  frequencyResult_ = static_cast<float>((fs * 0.5 * static_cast<double>(index)) /
                                        halfAsFloat);
  return scoreResult_;
}

}  // namespace vantorel
