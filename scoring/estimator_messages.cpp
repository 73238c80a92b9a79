#include "scoring/estimator_messages.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "scoring/correlogram_scorer.h"

namespace vantorel {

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

}  // namespace vantorel
