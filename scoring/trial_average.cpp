#include "scoring/trial_average.h"

#include <cmath>
#include <cstddef>

namespace vantorel {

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

const float* trialBins(const float* counted, int bins, const double* factors,
                       float* corrected) {
  if (factors == nullptr) return counted;
  for (int k = 0; k < bins; ++k) corrected[k] = correctedBin(counted[k], factors[k]);
  return corrected;
}

void QualifyingSum::addListedLags(const float* counted, const double* factors,
                                  const int* lags, int lagCount) {
  if (!qualifies(counted, centre)) return;
  ++qualifying;
  const auto value = [counted, factors](int k) {
    return factors != nullptr ? correctedBin(counted[k], factors[k]) : counted[k];
  };
  sum[centre] += value(centre);
  for (int i = 0; i < lagCount; ++i) {
    const int up = centre + lags[i];
    const float v = value(up);
    sum[up] += v;
    sum[centre - lags[i]] += v;
  }
}

void sumToRate(float* sum, int bins, int qualifying, int trialLength,
               float samplingRate) {
  if (qualifying <= 0) return;
  const double seconds = static_cast<double>(qualifying) *
                         static_cast<double>(trialLength) /
                         static_cast<double>(samplingRate);
  for (int k = 0; k < bins; ++k)
    sum[k] = static_cast<float>(static_cast<double>(sum[k]) / seconds);
}

}  // namespace vantorel
