#include "scoring/estimator_settings.h"

#include <climits>
#include <cmath>

#include "scoring/correlogram_scorer.h"
#include "scoring/spike_correlogram.h"

namespace vantorel {

double log2Of(double x) { return std::log(x) / std::log(2.0); }

// M = 2^ceil(log2 X), X = fs/4 when log2(fs/4) >= log2(3 fs / Fmin), else
// 3 fs / Fmin. The power is taken from the binary exponent of X, so an X that
// is itself a power of two gives M = X exactly (ln(x)/ln(2) can come out a
// hair above the integer there).
Status halfWidthFor(float samplingRate, float Fmin, int& halfWidth) {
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

int windowForTrials(int floorHalfWidth, int trialLength) {
  const double reach = kTrialWindowShare * static_cast<double>(trialLength);
  int m = reach < static_cast<double>(kMaxHalfWidth)
              ? static_cast<int>(reach)
              : kMaxHalfWidth;
  const auto smooth = [](int n) {
    for (int p : {2, 3, 5})
      while (n % p == 0) n /= p;
    return n == 1;
  };
  while (m > floorHalfWidth && !smooth(m)) --m;
  return m > floorHalfWidth ? m : floorHalfWidth;
}

EstimatorFailure checkEstimatorSettings(float samplingRate, float Fmin,
                                        float Fmax, int trialLength,
                                        int& halfWidth, WindowRule rule) {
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
  if (halfWidthFor(samplingRate, Fmin, m) != kSuccess) {
    failure.error = EstimatorError::kWindowTooWide;
    return failure;
  }
  failure.halfWidth = m;
  halfWidth = m;
  if (SpikeCorrelogram::isValidWindow(m, trialLength) == 0)
    failure.error = EstimatorError::kTrialShorterThanWindow;
  else if (rule == WindowRule::kTrials && trialLength != INT_MAX)
    halfWidth = windowForTrials(m, trialLength);
  return failure;
}

int shortestTrialLength(float samplingRate) {
  int m = 0;
  if (halfWidthFor(samplingRate, samplingRate * 0.5f, m) != kSuccess)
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
    if (halfWidthFor(samplingRate, static_cast<float>(fmin), m) == kSuccess &&
        m <= power)
      return fmin;
  }
  return -1.0;
}

}  // namespace vantorel
