// Oscillation score of one correlogram.
#pragma once

#include <memory>

#include "signal/common.h"
#include "signal/gaussian_smooth.h"
#include "signal/windowed_spectrum.h"

namespace vantorel {

// True when Fmin > 0, Fmax <= samplingRate / 2 and Fmin < Fmax (a NaN
// fails every comparison): the band that scorer and estimator accept.
bool isAcceptedBand(float samplingRate, float Fmin, float Fmax);
// Stores an accepted band in storedFmin / storedFmax and returns 0, or
// returns -1 and leaves them as they were.
Status storeAcceptedBand(float samplingRate, float Fmin, float Fmax,
                         float& storedFmin, float& storedFmax);

// Spectrum bin of a band edge for a correlogram of n bins at samplingRate Hz:
// roundToInt(float((n / samplingRate) * edge)), halves to even. The factor is
// n, the number of bins, not the transform length.
int bandBin(int n, float samplingRate, float edge);

// The w of PlateauRule::kBeyondBounds for a strong smoothing of
// sigmaStrong bins: round(sigmaStrong), halves to even, at least 1.
int beyondBoundsWidth(float sigmaStrong);
// The kBeyondBounds plateau of light[0..n-1] for the stretch [left, right]
// (0 <= left <= right < n), as PlateauRule describes it.
float levelBeyondBounds(const float* light, int n, int left, int right,
                        float sigmaStrong);

// Largest of magnitudes[lo..hi] with a strict comparison, so the lowest of
// equal peaks wins: writes peak and its index and returns 0. hi is first
// clamped to h - 1; when lo is outside 0..h-1 or above the clamped hi, no
// search is made: peak = 0, index = lo, and -1 is returned.
Status findBandPeak(const float* magnitudes, int h, int lo, int hi,
                    float& peak, int& index);

// What the flattened stretch [left, right] holds.
enum class PlateauRule {
  // The mean of the lightly smoothed copy at the two bounds:
  // float((double(light[left]) + double(light[right])) * 0.5).
  kBoundBins,
  // The mean of the lightly smoothed copy over the w = round(sigmaStrong)
  // bins beyond each bound (halves to even; at least 1), sigmaStrong the
  // strong smoothing's width in bins: bins left - w .. left - 1 and
  // right + 1 .. right + w, each side clipped to the correlogram, summed in
  // double in index order, the left side first, divided by their count and
  // rounded once to single precision. When both sides are empty (the stretch
  // covers every bin) it holds light[left]. The two bound bins alone are
  // nearly as noisy as single bins, and the step between the plateau and its
  // surroundings spreads that noise over the band; the mean over about
  // sigmaStrong bins is sqrt(w) times quieter.
  kBeyondBounds,
};

// Why a scoring gave -1.
enum class ScorerError {
  kNone = 0,
  kNoInput,           // no values, or n <= 0
  kBandRefused,       // not 0 < Fmin < Fmax <= fs / 2
  kNoSpikes,          // flat and empty (all zeros) or marked invalid
  kSmoothingRefused,  // a width that is not positive, or no kernel
  kNoPeakBounds,      // fewer than 3 bins
  kFlatSpectrum,      // nothing beside the central peak: mean magnitude 0
  kOutOfMemory,
};

// A short phrase for a reason, as a warning or a table cell shows it.
const char* scorerReason(ScorerError error);

// Smooths a correlogram lightly (sigma of min(134 / (1.5 Fmax), 2) ms) and
// strongly (268 / (1.5 Fmin) ms), finds the base of the central peak on the
// strong copy, replaces the peak in the light copy by a flat segment, takes
// the windowed spectrum of the first 2h bins of that (h = n/2), and divides
// the largest magnitude in the band by the mean of all h magnitudes.
//
// Empty state: no arrays, score() and frequency() at kUnsetValue. Every
// compute starts with reset; a failed compute leaves the scorer empty.
//
// The scorer keeps its working storage from one compute to the next: the
// arrays at the largest n scored, the two smoothing kernels and the
// spectrum's window, buffers and plan. Scoring many correlograms of one
// length with one scorer thus allocates and plans once. The storage goes
// with release() or the scorer; reset only empties the results.
class CorrelogramScorer {
 public:
  // samplingRate, in Hz, of the correlogram's lag axis; stored as given.
  explicit CorrelogramScorer(float samplingRate);
  ~CorrelogramScorer() = default;
  CorrelogramScorer(const CorrelogramScorer&) = delete;
  CorrelogramScorer& operator=(const CorrelogramScorer&) = delete;

  // Scores values[0..n-1] against the band Fmin..Fmax Hz. Returns the score,
  // or -1 when values is null, n <= 0, the band is refused, the strongly
  // smoothed copy is flat while the centre bin is kInvalidBin, 0 or NaN, a
  // smoothing is refused (a width that is not positive in single precision,
  // as a denormal rate gives, or a kernel that cannot be obtained), the
  // peak bounds cannot be found (n < 3), the mean magnitude is not positive,
  // or a working array cannot be obtained.
  //
  // Band bins lo/hi = roundToInt(float(n / fs * edge)); hi is clamped to the
  // last spectrum bin h - 1. When lo is outside the spectrum or above the
  // clamped hi no search is made and the score is 0, with the frequency
  // taken from lo. Of equal largest magnitudes the lowest bin wins.
  float compute(const float* values, int n, float Fmin, float Fmax);

  // How the flattened stretch is filled from the next compute on;
  // kBoundBins by default.
  void setPlateau(PlateauRule rule) { plateau_ = rule; }
  PlateauRule plateau() const { return plateau_; }

  // Accepts and stores the band when Fmin > 0, Fmax <= fs / 2 and
  // Fmin < Fmax (NaN fails); otherwise returns -1 and keeps the old band.
  Status setBand(float Fmin, float Fmax);

  // Empties the scorer (no arrays lent, results unset): returns 0, or -1
  // (doing nothing) when the scorer holds nothing since the last reset.
  Status reset();
  // reset, and frees the working storage, kernels and FFT plan.
  void release();

  float score() const { return scoreResult_; }
  // Why the last compute gave -1; kNone after a score.
  ScorerError error() const { return error_; }
  // The flattened stretch [left, right] of bins, found on the strong copy;
  // -1 and -1 when the bounds were not found.
  int peakLeft() const { return peakLeft_; }
  int peakRight() const { return peakRight_; }
  // The band's spectrum bins lo and hi as bandBin gives them (hi before it
  // is clamped to h - 1), and the bin of the band's largest magnitude (lo
  // when no search was made); -1 each when the last compute failed.
  int bandLow() const { return bandLow_; }
  int bandHigh() const { return bandHigh_; }
  int bandPeakBin() const { return bandPeakBin_; }
  // Whether the band was searched (lo inside the spectrum and not above the
  // clamped hi); false after a failed compute.
  bool bandSearched() const { return bandSearched_; }
  // Hz: fs / 2 * index / h.
  float frequency() const { return frequencyResult_; }
  // n values (peak flattened), or null; lent until the next compute/reset.
  const float* flattened() const {
    return scored_ ? flattenedBins_.get() : nullptr;
  }
  // n/2 magnitudes, bin k at k * fs / (2h) Hz, or null; lent likewise.
  const float* spectrum() const { return scored_ ? magnitudes_.get() : nullptr; }
  int binCount() const { return binCount_; }
  float samplingRate() const { return samplingRate_; }

 private:
  float computeScore(const float* values, int n);
  bool ensureStorage(int n);
  // Frees the working arrays (not the workspaces).
  void releaseArrays();

  float fail(ScorerError error) {
    error_ = error;
    return kUnsetValue;
  }

  std::unique_ptr<float[]> inputBins_;
  float Fmin_ = 0.0f;
  float Fmax_ = 0.0f;
  int binCount_ = -1;
  std::unique_ptr<float[]> lightBins_;
  std::unique_ptr<float[]> strongBins_;
  std::unique_ptr<float[]> flattenedBins_;
  std::unique_ptr<float[]> magnitudes_;
  float scoreResult_ = kUnsetValue;
  float frequencyResult_ = kUnsetValue;
  float samplingRate_;
  bool holdsArrays_ = false;
  // Whether the arrays hold a scored correlogram, lent by the accessors.
  bool scored_ = false;
  // Bins the arrays have room for.
  int capacity_ = 0;
  SmoothingWorkspace lightSmoothing_;
  SmoothingWorkspace strongSmoothing_;
  SpectrumWorkspace spectrumWorkspace_;

  ScorerError error_ = ScorerError::kNone;
  PlateauRule plateau_ = PlateauRule::kBoundBins;
  int peakLeft_ = -1;
  int peakRight_ = -1;
  int bandLow_ = -1;
  int bandHigh_ = -1;
  int bandPeakBin_ = -1;
  bool bandSearched_ = false;
};

}  // namespace vantorel
