// How the trials' autocorrelograms become the average that is scored: the
// rule that lets a trial in, the overlap correction of its bins, the sum in
// trial order and the rate. The estimator and the bootstrap over trials
// form their averages with these, so the two agree bit for bit.
#pragma once

#include <vector>

#include "scoring/spike_correlogram.h"

namespace vantorel {

// The sum that becomes the average. A trial enters it when its centre bin,
// as counted, is positive: a trial without spikes (all zeros) or with a
// negative count or a missing array (marked invalid by the correlogram)
// never does. Trials are added in trial order as they are counted, which is
// the order (and so the float rounding) of summing them all afterwards.
struct QualifyingSum {
  float* sum;
  int bins;
  int centre;
  int qualifying = 0;

  // Whether a trial counted so enters the average.
  static bool qualifies(const float* counted, int centre) {
    return counted[centre] > 0.0f;
  }

  // `counted` as the correlogram counted it, `trial` as it is summed.
  void add(const float* counted, const float* trial) {
    if (!qualifies(counted, centre)) return;
    ++qualifying;
    for (int k = 0; k < bins; ++k) sum[k] += trial[k];
  }

  // add(counted, trialBins(counted, bins, factors, scratch)) for a
  // symmetric trial whose bins are +0 outside the centre and the bins
  // centre + d and centre - d of the lags d in lags[0 .. lagCount) (each d
  // > 0, listed once; SpikeCorrelogram::listedLags): only those are
  // corrected and added, each pair's value formed once (its two bins hold
  // the same count, and their lags the same factor). The same bits: a +0
  // bin corrects to +0, and adding +0 changes no sum, which starts at +0 and
  // takes only values of at least +0.
  void addListedLags(const float* counted, const double* factors,
                     const int* lags, int lagCount);

  // The trial the correlogram has just counted, as add(bins,
  // trialBins(bins, bins, factors, scratch)) takes it: by its listed lags
  // when they are few (a sparse trial in a wide window), else bin by bin
  // (scratch: room for `bins` values). Both give the same bits.
  void addCounted(const SpikeCorrelogram& correlogram, const double* factors,
                  float* scratch);
};

// The overlap correction of one bin: float(double(count) * factor).
inline float correctedBin(float counted, double factor) {
  return static_cast<float>(static_cast<double>(counted) * factor);
}

// factors[k] = L / (L - |k - M|) for the bins of a window of half-width M
// in trials of L samples; 0 where no pair can be (|k - M| >= L). Throws
// std::bad_alloc.
std::vector<double> overlapFactors(int halfWidth, int trialLength);

// The trial's bins as they are scored and summed: as counted, or divided by
// the overlap envelope into `corrected` (room for bins values) when
// factors is not null, each value formed in double and rounded once.
const float* trialBins(const float* counted, int bins, const double* factors,
                       float* corrected);

// The sum of `qualifying` trials of trialLength samples at samplingRate Hz
// as a rate, in place: pairs per second of those trials' total length,
// seconds = q L / fs in double and each bin float(double(bin) / seconds).
// Nothing for qualifying <= 0.
void sumToRate(float* sum, int bins, int qualifying, int trialLength,
               float samplingRate);

}  // namespace vantorel
