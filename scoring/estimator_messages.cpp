/*
 * Turns the estimator's failures and diagnostics into one-line English text. For results,
 * estimatorWarnings sets flags from thresholds, and estimatorWarningMessage then words one flag at
 * a time. For refusals, estimatorMessage words the failure and works out settings that would be
 * accepted, through the same halfWidthFor and smallestFittingFmin rules that the check applies.
 * binnedEstimatorMessage rewords a too-short trial from bins into the caller's samples and
 * seconds, and passes other failures on to estimatorMessage. Text goes into the caller's buffer
 * and no state is kept between calls.
 */
#include "scoring/estimator_messages.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "scoring/binned_trials.h"
#include "scoring/correlogram_scorer.h"
#include "scoring/verdict.h"
#include "scoring/worker_plan.h"

namespace vantorel {

// Each condition is tested by itself, so several flags can be set at once. A NaN ratio or fraction
// compares false and raises nothing.
unsigned estimatorWarnings(const EstimatorDiagnostics& diagnostics) {
  unsigned warnings = kNoWarning;
  // The fraction counts only when averageError is kNone, and exactly kEnvelopeWarningFraction does
  // not yet warn.
  if (diagnostics.averageError == ScorerError::kNone &&
      diagnostics.flattenedFraction > kEnvelopeWarningFraction)
    warnings |= kWarnEnvelopeFlattened;
  if (diagnostics.spikeTotal < kFewSpikesWarningCount)
    warnings |= kWarnFewSpikes;
  if (diagnostics.bandEdge != BandEdge::kNone) warnings |= kWarnBandEdge;
  if (diagnostics.peakRemainsRatio > kPeakRemainsWarningRatio)
    warnings |= kWarnPeakRemains;
  if (diagnostics.stampsPastEnd > 0) warnings |= kWarnStampsPastEnd;
  // Both limits must be met, so the larger one decides: with 20 locking trials the share is 5 and
  // the fixed 10 rules, with 100 the share of 25 rules. They meet at 40 trials.
  if (diagnostics.trialPhaseLocking >= kTrialLockingWarningRatio &&
      diagnostics.trialPhaseLocking >=
          kTrialLockingWarningShare * diagnostics.lockingTrials)
    warnings |= kWarnLockedToTrials;
  return warnings;
}

namespace {

// The largest value with two significant digits strictly below f (> 0):
// 1.221 -> 1.2, 2.0 -> 1.9, 0.977 -> 0.97.
double justBelow(double f) {
  // One unit of the second significant digit: 0.1 for 1.221, 0.01 for 0.977.
  const double step = std::pow(10.0, std::floor(std::log10(f)) - 1.0);
  // The floor can land on f itself, as 2.0 / 0.1 gives 20 and so 2.0 again; the loop then takes
  // one more step down, to 1.9.
  double below = std::floor(f / step) * step;
  while (below >= f) below -= step;
  return below;
}

}  // namespace

// Tries the cheapest change first: another Fmin for the same trials, and only then longer trials.
// At most one of lowerFmin and neededFmin is set.
BandEdgeRemedy bandEdgeRemedy(const EstimatorDiagnostics& diagnostics) {
  BandEdgeRemedy remedy;
  const double outside = diagnostics.bandEdgeHz;
  const double fs = static_cast<double>(diagnostics.samplingRate);
  if (diagnostics.bandEdge == BandEdge::kUpper) {
    // An Fmax already at fs / 2 is the highest an accepted band can have, so there is nothing to
    // raise.
    remedy.canRaiseFmax = static_cast<double>(diagnostics.Fmax) < fs * 0.5;
    return remedy;
  }
  if (diagnostics.bandEdge != BandEdge::kLower) return remedy;
  const double lowest =
      smallestFittingFmin(diagnostics.samplingRate, diagnostics.trialLength);
  // A lower Fmin helps only if it exists (-1 means none), really lowers the present one, and lies
  // below the frequency beyond the edge; otherwise that rhythm would stay outside the band.
  if (lowest > 0.0 && lowest < static_cast<double>(diagnostics.Fmin) &&
      lowest < outside) {
    remedy.lowerFmin = lowest;
    return remedy;
  }
  // justBelow takes a logarithm, so zero, negative, infinite and NaN frequencies stop here. The
  // negated comparison is what catches NaN.
  if (!(outside > 0.0) || !std::isfinite(outside)) return remedy;
  // For example, 1024-unit trials at 1000 Hz allow no Fmin below 2.93 Hz. With a rhythm at 2 Hz,
  // neededFmin becomes 1.9, X = 3 * 1000 / 1.9 = 1579, and the length needed is the next power of
  // two, 2048.
  remedy.neededFmin = justBelow(outside);
  int m = 0;
  // The half-width doubles as the trial length, since a compute needs trialLength >= M. If no
  // window can be formed, the length stays -1 while neededFmin is kept.
  if (remedy.neededFmin > 0.0 &&
      halfWidthFor(diagnostics.samplingRate,
                   static_cast<float>(remedy.neededFmin), m) == kSuccess)
    remedy.neededTrialLength = m;
  return remedy;
}

namespace {

}  // namespace

// Expects exactly one flag: the tests use equality, so a combination of flags matches no branch
// and gives an empty string. Callers go through the flags one by one.
const char* estimatorWarningMessage(unsigned warning,
                                    const EstimatorDiagnostics& diagnostics,
                                    char* buffer, std::size_t capacity) {
  // With no room even for the terminator, the buffer is returned untouched.
  if (capacity == 0) return buffer;
  buffer[0] = '\0';
  const int trials = static_cast<int>(diagnostics.trialScores.size());
  // The overlap correction is suggested only when it was not already on.
  if (warning == kWarnEnvelopeFlattened)
    std::snprintf(buffer, capacity,
                  "the central peak's removal covered %.0f %% of the window; "
                  "the score reads the trials' envelope, not a rhythm: use "
                  "longer trials or a higher Fmin%s",
                  100.0 * diagnostics.flattenedFraction,
                  diagnostics.overlapCorrected ? ""
                                               : ", or the overlap correction");
  else if (warning == kWarnBandEdge)
    std::snprintf(buffer, capacity, "%s", bandEdgeNote(diagnostics).c_str());
  else if (warning == kWarnPeakRemains)
    std::snprintf(buffer, capacity,
                  "the central peak is still there after its removal: the "
                  "flattened stretch (lags %.3g to %.3g ms) stands %.3g times "
                  "above the correlogram beyond it, so the spectrum reads the "
                  "peak, not a rhythm%s",
                  1000.0 * diagnostics.peakLeftSeconds,
                  1000.0 * diagnostics.peakRightSeconds,
                  diagnostics.peakRemainsRatio,
                  // The robust form already counts the stamps in bins.
                  diagnostics.plateau == PlateauRule::kBeyondBounds
                      ? ""
                      : "; count the stamps in 1 ms bins (the robust form)");
  else if (warning == kWarnLockedToTrials)
    std::snprintf(buffer, capacity,
                  "the rhythm has the same phase in every trial (phase "
                  "locking %.3g, at most %d): it is locked to the trials' "
                  "start, as a stimulus response is, and a response "
                  "repeated in every trial reads as a rhythm to surrogates "
                  "that break that locking: burst-jitter surrogates keep the "
                  "trial-locked rate and test only the rhythm beyond it, and "
                  "back-to-back trials that are not a whole number of its "
                  "cycles long free a steady rhythm",
                  diagnostics.trialPhaseLocking, diagnostics.lockingTrials);
  else if (warning == kWarnStampsPastEnd)
    std::snprintf(buffer, capacity,
                  "%lld time stamp%s at or past TrialLength = %d sampling "
                  "units, outside %s trial: give the trials' full length, "
                  "or stamps in sampling units counted from each trial's "
                  "start",
                  diagnostics.stampsPastEnd,
                  diagnostics.stampsPastEnd == 1 ? " lies" : "s lie",
                  diagnostics.trialLength,
                  diagnostics.stampsPastEnd == 1 ? "its" : "their");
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
  // Counts the digits before the decimal point, 5 for 30000, because "%.*g" with fewer would
  // switch to an exponent. The limit of 9 also ends the loop for infinity.
  for (double v = std::fabs(wide); v >= 10.0 && wholeDigits < 9; v /= 10.0)
    ++wholeDigits;
  // Nine significant digits are enough to bring back any float, so the search ends there. A NaN
  // never equals itself and simply keeps its last text.
  for (int digits = wholeDigits; digits <= 9; ++digits) {
    std::snprintf(text, sizeof text, "%.*g", digits, wide);
    // 0.1f widened to double is 0.100000001..., yet the one-digit text "0.1" already reads back as
    // the same float, so the user sees the number as typed.
    if (std::strtof(text, nullptr) == value) break;
  }
  return text;
}

// Four digits match the rounding of smallestFittingFmin, so the Fmin it found is printed without
// being rounded back below the limit. Returning text lets the call stand as a snprintf argument.
const char* fourDigits(double value, char (&text)[32]) {
  std::snprintf(text, sizeof text, "%.4g", value);
  return text;
}

}  // namespace

const char* estimatorMessage(const EstimatorFailure& failure, char* buffer,
                             std::size_t capacity) {
  if (capacity == 0) return buffer;
  buffer[0] = '\0';
  // Each number in a message needs its own array, as the helpers return pointers into the array
  // they are given and one snprintf reads several of them.
  char fs[32], fmin[32], fmax[32], other[32], seconds[32], window[32];
  shortest(failure.samplingRate, fs);
  shortest(failure.Fmin, fmin);
  shortest(failure.Fmax, fmax);
  // There is no default case, so kNone or an unlisted value leaves the empty string set above.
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
    // Two causes share this error. Usually Fmin is too low: at 100 kHz the lowest that fits is
    // 300000 / 2^20, rounded up to 0.2862 Hz. Above 4 * 2^20 Hz, fs / 4 alone exceeds
    // kMaxHalfWidth and no Fmin helps.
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
      // The band check comes before the window check, so a failure from checkEstimatorSettings has
      // a positive rate here.
      const double rate = static_cast<double>(failure.samplingRate);
      fourDigits(failure.trialLength / rate, seconds);
      fourDigits(failure.halfWidth / rate, window);
      const int written = std::snprintf(
          buffer, capacity,
          "The trial length of %d sampling units (%s s) is shorter than the "
          "correlogram window of %d sampling units (%s s) that Fmin = %s Hz "
          "needs at %s Hz: ",
          failure.trialLength, seconds, failure.halfWidth, window, fmin, fs);
      // snprintf returns the length the full text would have had. If that did not fit, buffer +
      // written would point past the end and capacity - written would wrap around, so the cut text
      // is left as it is.
      if (written < 0 || static_cast<std::size_t>(written) >= capacity) break;
      // At 30 kHz with 10000-unit trials and Fmin = 5 Hz, the window is 32768 units. The largest
      // power of two that fits the trial is 8192, so the advice is 32768 units or an Fmin of 90000
      // / 8192, rounded up to 10.99 Hz.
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
      // halfWidth is still 0 if memory ran out before a window was formed, and then no size can be
      // quoted. The megabytes are decimal.
      if (failure.halfWidth > 0)
        std::snprintf(buffer, capacity,
                      "Not enough memory for the correlograms of these "
                      "trials: a correlogram window of %d sampling units a "
                      "side needs about %.0f MB a thread.",
                      failure.halfWidth,
                      static_cast<double>(workerBytes(failure.halfWidth)) /
                          1e6);
      else
        std::snprintf(buffer, capacity,
                      "Not enough memory for the correlograms of these "
                      "trials.");
      break;
    case EstimatorError::kStopped:
      std::snprintf(buffer, capacity, "The computation was stopped.");
      break;
  }
  return buffer;
}

}  // namespace vantorel

namespace vantorel {

namespace {

// The fewest samples a trial needs to span `bins` bins of binSamples
// samples (the smallest L with binCountOf(L) >= bins), or -1 beyond the
// 32-bit range.
int samplesForBins(int bins, double binSamples) {
  // A first guess: one sample past the start of the last bin. For 256 bins of 30 samples that is
  // 255 * 30 + 1 = 7651.
  const double guess = std::floor((bins - 1.0) * binSamples) + 1.0;
  // Checked in double before the cast, since converting a value beyond the int range is undefined.
  // NaN fails the first test.
  if (!(guess >= 1.0) || guess > static_cast<double>(INT_MAX)) return -1;
  int length = static_cast<int>(guess);
  int count = 0;
  // The guess may be off by rounding, so binCountOf has the last word: step down while one sample
  // less still gives enough bins, then up while there are too few. The bounds keep length from 1
  // to INT_MAX.
  while (length > 1 && binCountOf(length - 1, binSamples, count) &&
         count >= bins)
    --length;
  while (length < INT_MAX && binCountOf(length, binSamples, count) &&
         count < bins)
    ++length;
  return length;
}

// seconds rounded up to four significant digits, so that a trial of the
// length said is long enough.
double fourDigitsUp(double seconds) {
  if (!(seconds > 0.0) || !std::isfinite(seconds)) return seconds;
  const double step = std::pow(10.0, std::floor(std::log10(seconds)) - 3.0);
  // 7651 samples at 30 kHz last 0.25503 s, which becomes 0.2551. The 1e-9 keeps a value that
  // already has four digits from being pushed up a step by rounding error in the division.
  return std::ceil(seconds / step - 1e-9) * step;
}

// "0.2551 s (7651 samples)", or the seconds alone beyond the 32-bit range.
void trialText(int bins, double binSamples, double fs, char* text,
               std::size_t capacity) {
  const int samples = samplesForBins(bins, binSamples);
  // Without a sample count, the time of all the bins in full stands in for the exact minimum.
  if (samples > 0)
    std::snprintf(text, capacity, "%.4g s (%d samples)",
                  fourDigitsUp(samples / fs), samples);
  else
    std::snprintf(text, capacity, "%.4g s",
                  fourDigitsUp(bins * binSamples / fs));
}

}  // namespace

// Two units meet here: failure holds the rate and lengths in bins, while samplingRate and
// trialLength count the caller's samples.
const char* binnedEstimatorMessage(const EstimatorFailure& failure,
                                   float samplingRate, int trialLength,
                                   double binSeconds, double binSamples,
                                   char* buffer, std::size_t capacity) {
  // The negated tests also send NaN to the general message, and a zero capacity is handled there.
  if (failure.error != EstimatorError::kTrialShorterThanWindow ||
      !(samplingRate > 0.0f) || !(binSamples >= 1.0) || capacity == 0)
    return estimatorMessage(failure, buffer, capacity);
  const double fs = static_cast<double>(samplingRate);
  char rate[32], fmin[32], other[32], needed[64];
  shortest(samplingRate, rate);
  shortest(failure.Fmin, fmin);
  const int written = std::snprintf(
      buffer, capacity,
      "The trial length of %d samples (%.4g s) at %s Hz is shorter than the "
      "correlogram window of %.4g s (%d bins of %.4g ms) that Fmin = %s Hz "
      "needs in the robust form: ",
      trialLength, trialLength / fs, rate, failure.halfWidth * binSeconds,
      failure.halfWidth, binSeconds * 1000.0, fmin);
  if (written < 0 || static_cast<std::size_t>(written) >= capacity)
    return buffer;
  // The window rule applies to the binned trials, so it takes the failure's own rate and length,
  // not the caller's.
  const double lowest =
      smallestFittingFmin(failure.samplingRate, failure.trialLength);
  if (lowest > 0.0) {
    trialText(failure.halfWidth, binSamples, fs, needed, sizeof needed);
    std::snprintf(buffer + written, capacity - written,
                  "use trials of at least %s, or raise Fmin to at least %s "
                  "Hz.",
                  needed, fourDigits(lowest, other));
  } else {
    // With 1 ms bins the rate is 1000 Hz, fs / 4 is 250 and the shortest window is 256 bins; with
    // 30 samples a bin, trialText turns that into 0.2551 s (7651 samples).
    trialText(shortestTrialLength(failure.samplingRate), binSamples, fs,
              needed, sizeof needed);
    std::snprintf(buffer + written, capacity - written,
                  "no Fmin fits trials this short; use trials of at least "
                  "%s.",
                  needed);
  }
  return buffer;
}

}  // namespace vantorel
