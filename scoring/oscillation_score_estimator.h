// Oscillation score, confidence and frequency of one neuron over many trials.
#pragma once

#include <cstddef>
#include <limits>
#include <memory>
#include <vector>

#include "scoring/band_edge.h"
#include "scoring/correlogram_scorer.h"
#include "scoring/estimator_settings.h"
#include "scoring/progress.h"
#include "scoring/spike_correlogram.h"
#include "scoring/spike_train.h"
#include "signal/common.h"

namespace vantorel {

// Coefficient of variation before it is computed.
constexpr float kInitialVariation = 9999999.0f;

// Confidence score of per-trial scores. A score is valid when it is >= 0;
// invalid ones (-1, NaN) count as 0 in the mean and in the squares. With
// more than one trial and a nonzero mean:
//   variation  = sqrt(sum (s - mean)^2 / (count - 1)) / mean
//   confidence = 1 / (variation + 1)
// otherwise variation and confidence are left as given (the empty values
// kInitialVariation and 0 in the estimator).
void computeConfidence(const float* scores, int count, float& variation,
                       float& confidence);

class CorrelogramScorer;

// How compute works. threadCount, scoreTrials and countingRoute change no
// result bit.
struct EstimatorOptions {
  // Workers for the per-trial scoring, the calling thread included. 0 picks
  // every core this process may run on (availableCores: its affinity mask
  // and cgroup CPU quota, not the machine's count); never more than the
  // trials are used. The average is still summed in trial order.
  int threadCount = 1;
  // When false, compute counts the trials, sums and scores the average and
  // scores no single trial: score, frequency, the arrays and the average's
  // diagnostics are those of a full compute, while confidence and variation
  // keep their empty values (0 and kInitialVariation), every trial score
  // reads -1 and no trial counts as unscorable. For callers that read only
  // the average.
  bool scoreTrials = true;
  // When true, each trial's correlogram is divided by the trials' overlap
  // envelope (L - |d|) / L before it is scored and before it enters the
  // average: bin k at lag d = k - M becomes float(double(bin) * (L / (L -
  // |d|))), the factor formed in double, one rounding when stored; a bin
  // whose lag reaches L holds no pair and stays 0. The trials then enter
  // the average as before (float sums in trial order, then the rate). A trial of length L holds pairs at lag d
  // only for spikes in its first L - |d| samples, so every trial's
  // correlogram carries the triangle (L - |d|) / L; once the window is a
  // sizeable part of the trial, that triangle is steeper than the central
  // peak's walk, and with many trials the walk runs to the window's edges.
  // This one changes results; the averaged correlogram returned is the
  // corrected one.
  bool overlapCorrection = false;
  // What the scorers fill the flattened stretch with, the trials' and the
  // average's (PlateauRule). kBeyondBounds changes results.
  PlateauRule plateau = PlateauRule::kBoundBins;
  // How each trial's pairs are counted (SpikeCorrelogram): by default the
  // cheaper way for each run; the others for tests and benchmarks.
  CountingRoute countingRoute = CountingRoute::kChoose;
  // When false, the trials' phase locking (trialPhaseLocking) is not
  // measured and stays NaN: a cosine and a sine per spike, which a caller
  // that scores many surrogate sets and reads only their scores does
  // without.
  bool measureTrialLocking = true;
  // When false, the average's spectrum is not described and its flattened
  // stretch not set against the rest: bandLow .. bandEdgeMagnitude below
  // (the band's bins and peak, the spectrum's largest peak, the bounds in
  // seconds, peakRemainsRatio, the band edge) keep their empty values.
  // Score, frequency, the arrays and the other diagnostics are those of a
  // full compute. For callers that read only the score, as the surrogate
  // test's workers do: the median behind peakRemainsRatio alone cost about
  // a sixth of a sparse unit's surrogate at 1 kHz.
  bool describeAverage = true;
};

// What a compute found beside its results, for a user to judge the score.
struct EstimatorDiagnostics {
  // Why the average could not be scored (kNone when it was).
  ScorerError averageError = ScorerError::kNone;
  // The flattened stretch of the average, bins [peakLeft, peakRight] (lag
  // bin - M); -1 when the bounds were not found.
  int peakLeft = -1;
  int peakRight = -1;
  // (peakRight - peakLeft + 1) / binCount: how much of the window the
  // central peak's removal covered; 0 when not found.
  double flattenedFraction = 0.0;
  int qualifyingTrials = 0;   // trials that entered the average
  int emptyTrials = 0;        // trials without spikes
  int unscorableTrials = 0;   // trials with spikes whose scoring failed
  long long spikeTotal = 0;   // spikes over all trials
  // Stamps at or past the trial length, outside their trial: a trial length
  // too short for the stamps, or stamps in another unit.
  long long stampsPastEnd = 0;
  bool overlapCorrected = false;  // scored with the overlap correction
  // What the compute worked with: the rate of its arrays (Hz), the band (Hz),
  // the trial length (sampling units at that rate) and M; 0 when empty.
  float samplingRate = 0.0f;
  float Fmin = 0.0f;
  float Fmax = 0.0f;
  int trialLength = 0;
  int halfWidth = 0;
  // The rest describes the average's spectrum (M magnitudes, bin k at
  // k fs / (2M) Hz) when the average was scored; -1, NaN and false
  // otherwise. First the band's bins as the scorer formed them (bandHigh
  // before its clamp to M - 1) and the bin of the band's largest magnitude.
  int bandLow = -1;
  int bandHigh = -1;
  int bandPeakBin = -1;
  // The band peak is strictly above both its neighbours (where they exist).
  bool bandPeakIsLocal = false;
  // The whole spectrum's largest magnitude above the first bin (k >= 1):
  // its bin, its frequency k fs / (2M) and the magnitude.
  int spectrumPeakBin = -1;
  double spectrumPeakHz = std::numeric_limits<double>::quiet_NaN();
  float spectrumPeakMagnitude = std::numeric_limits<float>::quiet_NaN();
  // The flattened stretch's bounds as lags in seconds, (bin - M) / fs; NaN
  // when the bounds were not found.
  double peakLeftSeconds = std::numeric_limits<double>::quiet_NaN();
  double peakRightSeconds = std::numeric_limits<double>::quiet_NaN();
  // How much of the central peak is left after its removal: the flattened
  // stretch's value over the median of the flattened correlogram outside
  // [peakLeft, peakRight]. Near 1 when the walk reached the peak's base;
  // tens when it stopped at the top and the lag-0 bump stayed. NaN when the
  // bounds were not found or that median is not positive.
  double peakRemainsRatio = std::numeric_limits<double>::quiet_NaN();
  // Whether the band peak is a band edge with a larger magnitude beyond it
  // (band_edge.h), and that larger magnitude's bin, frequency and value
  // (the largest beyond the edge); -1 and NaN for kNone.
  BandEdge bandEdge = BandEdge::kNone;
  int bandEdgeBin = -1;
  double bandEdgeHz = std::numeric_limits<double>::quiet_NaN();
  float bandEdgeMagnitude = std::numeric_limits<float>::quiet_NaN();
  // How much the rhythm at the found frequency f keeps one phase from trial
  // to trial: with z_t the sum of exp(-2 pi i f s / fs) over the stamps s of
  // trial t (each from the start of its segment of the trial length),
  // |sum_t z_t|^2 / sum_t |z_t|^2. About 1 when each trial's phase is its
  // own (a rhythm that runs whatever the trials' starts, or none), up to
  // lockingTrials when every trial starts at the same phase: a rhythm
  // locked to the trials' start, as a stimulus's response is, or a steady
  // clock in back-to-back trials a whole number of its cycles long. NaN when
  // the average was not scored or fewer than two trials hold spikes.
  double trialPhaseLocking = std::numeric_limits<double>::quiet_NaN();
  int lockingTrials = 0;  // trials with spikes that entered it
  // Each trial's score, -1 for one not scored.
  std::vector<float> trialScores;
};

// Scores every trial's autocorrelogram, derives the confidence score from
// the per-trial scores, averages the autocorrelograms of the trials whose
// centre bin is positive as a rate (pairs per second of those trials' total
// length) and scores the average: its score and frequency are the results.
//
// The half-width M is the smallest power of two not below
// X = max(fs / 4, 3 fs / Fmin), at least 8; every correlogram has 2M+1 bins.
// Results are read through the accessors; arrays are lent until the next
// compute or reset. The trial set is borrowed for the length of compute.
//
// Memory grows with M, not with the trial count: the trials' correlograms
// are not kept. Each trial is added to the running sum as soon as it has
// been counted, when its centre bin is positive, in trial order, which is
// the order (and so the float rounding) of summing them all afterwards. Per
// trial only its score is kept (4 bytes), among the diagnostics.
class OscillationScoreEstimator {
 public:
  // A rate that is 0, negative or NaN is replaced by kDefaultSamplingRate.
  explicit OscillationScoreEstimator(float samplingRate);
  ~OscillationScoreEstimator();
  OscillationScoreEstimator(const OscillationScoreEstimator&) = delete;
  OscillationScoreEstimator& operator=(const OscillationScoreEstimator&) =
      delete;

  // trains[i] holds spikeCounts[i] time stamps (null for a trial without
  // spikes), in sampling units; trialLength in sampling units; band in Hz.
  //
  // Returns -1 without touching the estimator when trialCount <= 0,
  // trialLength <= 0, or either array is null. Otherwise starts with reset,
  // and returns -1 with the estimator empty when the band is refused
  // (Fmin > 0, Fmax <= fs / 2, Fmin < Fmax must hold), when M cannot be
  // formed or exceeds kMaxHalfWidth, when trialLength < M (the lag window
  // must fit in a trial), or when storage cannot be obtained. Returns 0 when
  // results were produced, including when the average could not be scored
  // (score and frequency then read -1).
  Status compute(const int* const* trains, const int* spikeCounts,
                 int trialCount, int trialLength, float Fmin, float Fmax);

  // The same compute with a scorer lent by the caller, used for the average
  // and for the trials scored on the calling thread, so that its kept
  // storage (arrays, kernels, FFT plan) serves several computes. A scorer
  // of another sampling rate is not used. The scorer's own results are
  // overwritten.
  Status compute(const int* const* trains, const int* spikeCounts,
                 int trialCount, int trialLength, float Fmin, float Fmax,
                 CorrelogramScorer& scorer);

  // Returns 0, or -1 (options unchanged) when threadCount < 0.
  Status setOptions(const EstimatorOptions& options);
  const EstimatorOptions& options() const { return options_; }

  // The hook that later computes ask, on the calling thread, before each
  // trial the calling thread takes (with the trials taken so far of
  // trialCount), within a trial's counting every kWorkBetweenChecks units
  // of work, and about every 20 ms while the calling thread waits for its
  // helpers; when it answers no, compute returns -1 with the estimator
  // empty and kStopped, every helper joined. None by default.
  void setProgress(const ProgressHook& hook) { progress_ = hook; }

  // What the last compute that returned 0 found; empty otherwise.
  const EstimatorDiagnostics& diagnostics() const { return diagnostics_; }

  // Why the last compute returned -1 (kNone after one that returned 0).
  // Unlike the results, it is set by every compute, the one that fails its
  // argument test included.
  const EstimatorFailure& failure() const { return failure_; }

  // Accepts and stores the band as compute needs it: Fmin > 0,
  // Fmax <= fs / 2, Fmin < Fmax (NaN fails). Returns 0 or -1.
  Status setBand(float Fmin, float Fmax);

  // Releases all results and restores the empty values; returns 0.
  Status reset();

  // Score of the averaged autocorrelogram (>= 0), or -1 when not computed.
  float score() const { return oscillationScore_; }
  // 1 / (variation + 1) over the per-trial scores; 0 for one trial or a
  // zero mean. Invalid trial scores count as 0.
  float confidence() const { return confidenceScore_; }
  float variation() const { return variation_; }
  // Hz, or -1 when not computed.
  float frequency() const { return oscillationFrequency_; }
  int halfWidth() const { return windowHalfWidth_; }
  int binCount() const { return binCount_; }
  float samplingRate() const { return samplingRate_; }
  // 2M+1 bins in pairs per second, or null when empty.
  const float* averagedCorrelogram() const;
  // 2M+1 bins, the smoothed average with its central peak flattened, or
  // null when the average was not scored.
  const float* flattenedCorrelogram() const;
  // M magnitudes, bin k at k * fs / (2M) Hz, or null likewise.
  const float* spectrum() const;

 private:
  float samplingRate_;
  float Fmin_ = -1.0f;
  float Fmax_ = -1.0f;
  // Sum of the qualifying trials' correlograms during compute; their rate
  // afterwards.
  Correlogram averagedBins_;
  Correlogram flattenedBins_;
  std::vector<float> spectrumValues_;
  float oscillationScore_ = kUnsetValue;
  float confidenceScore_ = 0.0f;
  float variation_ = kInitialVariation;
  float oscillationFrequency_ = kUnsetValue;
  int windowHalfWidth_ = -1;
  int binCount_ = -1;
  bool holdsResults_ = false;
  EstimatorOptions options_;
  EstimatorFailure failure_;

  Status testArguments(const int* const* trains, const int* spikeCounts,
                       int trialCount, int trialLength, float Fmin,
                       float Fmax);
  // compute's phases: the storage, the trials counted (and scored), their
  // tally, the average scored.
  struct Workspace;
  Status computeWith(const int* const* trains, const int* spikeCounts,
                     int trialCount, int trialLength, float Fmin, float Fmax,
                     CorrelogramScorer& scorer);
  EstimatorError prepareStorage(int trialCount, int trialLength, int m,
                                Workspace& work);
  bool countTrials(const int* const* trains, const int* spikeCounts,
                   int trialCount, int trialLength, CorrelogramScorer& scorer,
                   Workspace& work);
  void tallyTrials(const int* const* trains, const int* spikeCounts,
                   int trialCount, int trialLength, int qualifying);
  Status scoreAverage(const int* const* trains, const int* spikeCounts,
                      int trialCount, int trialLength,
                      CorrelogramScorer& scorer);
  // Empties the estimator and records why the compute failed.
  Status failWith(EstimatorError error);

  EstimatorDiagnostics diagnostics_;
  ProgressHook progress_;

  // Empties the results as reset does, keeping the arrays' storage.
  void emptyResults();
  // The last compute's workspace, kept for the next one of the same M and
  // trial length (a surrogate test runs thousands on one estimator), so
  // that those allocate nothing; reset releases it.
  std::unique_ptr<Workspace> workspace_;
};

}  // namespace vantorel
