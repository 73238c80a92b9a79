/*
 * Turns counted trial correlograms into an average rate. A trial with a positive centre bin is
 * scaled by the overlap factors, if given, and added to a running float sum, through its listed
 * lags when these are few, else bin by bin. After the last trial sumToRate divides that sum in
 * place, so it must run once per sum. The shortcuts must keep the plain loops' bits.
 */
#include "scoring/trial_average.h"

#include <cmath>
#include <cstddef>
#include <cstdint>

#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#endif

#include "signal/common.h"

namespace vantorel {

std::vector<double> overlapFactors(int halfWidth, int trialLength) {
  const std::size_t bins = 2 * static_cast<std::size_t>(halfWidth) + 1;
  std::vector<double> factors(bins);
  const double length = static_cast<double>(trialLength);
  for (std::size_t k = 0; k < bins; ++k) {
    const double lag = std::fabs(static_cast<double>(k) - halfWidth);
    // With L = 1000 and M = 200, bin 0 has lag 200 and factor 1.25; the centre gets 1. The test
    // also keeps the divisor above zero.
    factors[k] = lag < length ? length / (length - lag) : 0.0;
  }
  return factors;
}

const float* trialBins(const float* counted, int bins, const double* factors,
                       float* corrected) {
  // The result then aliases the counted bins, and `corrected` stays untouched.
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
  // Added outside the loop because the centre has no mirror bin.
  sum[centre] += value(centre);
  for (int i = 0; i < lagCount; ++i) {
    const int up = centre + lags[i];
    const float v = value(up);
    sum[up] += v;
    sum[centre - lags[i]] += v;
  }
}

namespace {

void divideBins(float* sum, int from, int bins, double seconds) {
  for (int k = from; k < bins; ++k)
    sum[k] = static_cast<float>(static_cast<double>(sum[k]) / seconds);
}

#if defined(__GNUC__) && defined(__x86_64__)
// Four bins a division: each quotient correctly rounded in double, then
// to float, as above, so the same bits.
__attribute__((target("avx2"))) void divideBinsAvx2(float* sum, int bins, double seconds) {
  const __m256d divisor = _mm256_set1_pd(seconds);
  int k = 0;
  for (; k + 4 <= bins; k += 4) {
    const __m256d value = _mm256_cvtps_pd(_mm_loadu_ps(sum + k));
    _mm_storeu_ps(sum + k, _mm256_cvtpd_ps(_mm256_div_pd(value, divisor)));
  }
  // The last bins % 4 values: with 11 bins, k stops at 8 and bins 8 to 10 go here.
  divideBins(sum, k, bins, seconds);
}
#endif

}  // namespace

void QualifyingSum::addCounted(const SpikeCorrelogram& correlogram,
                               const double* factors, float* scratch) {
  const float* counted = correlogram.bins();
  const int* lags = correlogram.listedLags();
  // A listed lag costs about four bins of the bin-by-bin sum (two of them
  // scattered), so the list serves up to a quarter of the lags.
  if (lags != nullptr &&
      static_cast<std::int64_t>(correlogram.listedLagCount()) * 8 < bins) {
    // With 2001 bins, 250 lags still come here, 251 do not.
    addListedLags(counted, factors, lags, correlogram.listedLagCount());
    return;
  }
  add(counted, trialBins(counted, bins, factors, scratch));
}

void sumToRate(float* sum, int bins, int qualifying, int trialLength,
               float samplingRate) {
  if (qualifying <= 0) return;
  // 20 trials of 1000 samples at 1000 Hz make 20 s, so a sum of 50 becomes 2.5.
  const double seconds = static_cast<double>(qualifying) *
                         static_cast<double>(trialLength) /
                         static_cast<double>(samplingRate);
#if defined(__GNUC__) && defined(__x86_64__)
  // Asked at run time, since AVX2 instructions fault on a processor lacking them.
  if (processorHasAvx2()) {
    divideBinsAvx2(sum, bins, seconds);
    return;
  }
#endif
  divideBins(sum, 0, bins, seconds);
}

}  // namespace vantorel
