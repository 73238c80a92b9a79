/*
 * Forms the overlap factors for all lags, applies them to a trial's counted bins and turns the
 * summed bins into a rate, computing in double and rounding each stored bin to float once.
 */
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
    // With halfWidth 2 and trialLength 4 the factors are 2, 4/3, 1, 4/3, 2; a lag equal to the
    // length would otherwise divide by zero.
    factors[k] = lag < length ? length / (length - lag) : 0.0;
  }
  return factors;
}

const float* trialBins(const float* counted, int bins, const double* factors,
                       float* corrected) {
  // The caller's own array comes back uncopied, so `corrected` may be null here.
  if (factors == nullptr) return counted;
  for (int k = 0; k < bins; ++k)
    corrected[k] =
        static_cast<float>(static_cast<double>(counted[k]) * factors[k]);
  return corrected;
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
