#include "scoring/binned_trials.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <new>
#include <vector>

#include "scoring/segments.h"

namespace vantorel {
namespace {

bool usableWidth(double binSamples) {
  return std::isfinite(binSamples) && binSamples >= 1.0;
}

bool fitsInt(double value) {
  return value >= static_cast<double>(INT_MIN) &&
         value <= static_cast<double>(INT_MAX);
}

// Whether float(fs / w) * 0.5 >= Fmax, as the estimator tests the band at
// the binned rate.
bool reachesFmax(float samplingRate, double binSamples, float Fmax) {
  const float rate =
      static_cast<float>(static_cast<double>(samplingRate) / binSamples);
  return static_cast<double>(rate) * 0.5 >= static_cast<double>(Fmax);
}

double binSamplesOf(float samplingRate, double binSeconds) {
  return static_cast<double>(samplingRate) * binSeconds;
}

}  // namespace

// The quotient s / w is rounded, so its floor can be one off the exact
// one; the products q w - s that settle it are formed with std::fma on
// purpose: its single rounding keeps the sign of the exact difference (and
// keeps it from 0 when the difference is not 0: q, w and s are doubles with
// w >= 1 and s whole, so a nonzero difference is at least 2^-52, far from
// where rounding could flush it). A plain q * w - s rounds twice and can
// get the sign wrong next to a bin's edge.
bool binOfStamp(int stamp, double binSamples, int& bin) {
  if (!usableWidth(binSamples)) return false;
  const double s = static_cast<double>(stamp);
  double q = std::floor(s / binSamples);
  if (std::fma(q, binSamples, -s) > 0.0)
    q -= 1.0;
  else if (std::fma(q + 1.0, binSamples, -s) <= 0.0)
    q += 1.0;
  if (!fitsInt(q)) return false;
  bin = static_cast<int>(q);
  return true;
}

// A stamp's bin that keeps the stamp's segment: the correlogram counts only
// pairs within one segment of trialLength samples (seg(t) = t / L, truncated),
// so the stamp's offset o = t - seg L is binned and the segment laid out in
// bins of binLength each. For o >= 0 the bin of o is below binLength; the
// negative offsets of segment 0 (stamps -(L - 1) .. -1) are held at
// -(binLength - 1), so that they stay in segment 0 too. For stamps in
// [0, L) this is binOfStamp itself.
bool binOfSegmentedStamp(int stamp, int trialLength, double binSamples,
                         int binLength, int& bin) {
  if (trialLength <= 0 || binLength <= 0) return false;
  const long long segment = segmentOf(stamp, trialLength);
  const int offset = static_cast<int>(stamp - segment * trialLength);
  int offsetBin = 0;
  if (!binOfStamp(offset, binSamples, offsetBin)) return false;
  if (offsetBin < -(binLength - 1)) offsetBin = -(binLength - 1);
  const long long value = segment * binLength + offsetBin;
  if (value < INT_MIN || value > INT_MAX) return false;
  bin = static_cast<int>(value);
  return true;
}

// The same exact rule for the smallest Q with Q w >= L.
bool binCountOf(int length, double binSamples, int& bins) {
  if (!usableWidth(binSamples)) return false;
  const double l = static_cast<double>(length);
  double q = std::ceil(l / binSamples);
  if (std::fma(q - 1.0, binSamples, -l) >= 0.0)
    q -= 1.0;
  else if (std::fma(q, binSamples, -l) < 0.0)
    q += 1.0;
  if (!fitsInt(q)) return false;
  bins = static_cast<int>(q);
  return true;
}

BinningFailure checkBinning(float samplingRate, double binSeconds, float Fmax,
                            int trialLength, Binning& binning) {
  BinningFailure failure;
  failure.binSeconds = binSeconds;
  failure.samplingRate = samplingRate;
  failure.Fmax = Fmax;
  if (!std::isfinite(binSeconds) || !(binSeconds > 0.0)) {
    failure.error = BinningError::kWidthNotPositiveFinite;
    return failure;
  }
  const double w = binSamplesOf(samplingRate, binSeconds);
  if (!(w >= 1.0)) {
    failure.error = BinningError::kNarrowerThanStamps;
    return failure;
  }
  // A width too large for a double is too wide for any band.
  if (!std::isfinite(w) || !reachesFmax(samplingRate, w, Fmax)) {
    failure.error = BinningError::kWiderThanBand;
    return failure;
  }
  int bins = 0;
  if (!binCountOf(trialLength, w, bins)) {
    failure.error = BinningError::kOutOfRange;
    return failure;
  }
  binning.binSeconds = binSeconds;
  binning.binSamples = w;
  binning.rate = static_cast<float>(static_cast<double>(samplingRate) / w);
  binning.trialLength = bins;
  return failure;
}

BinningFailure binTrials(const int* const* trains, const int* counts,
                         int trialCount, int trialLength, float samplingRate,
                         double binSeconds, float Fmax, TrialSet& out,
                         Binning& binning) {
  out.clear();
  Binning checked;
  BinningFailure failure =
      checkBinning(samplingRate, binSeconds, Fmax, trialLength, checked);
  if (failure.error != BinningError::kNone) return failure;
  if (trialCount <= 0 || trialLength <= 0 ||
      !isTrialList(trains, counts, trialCount)) {
    failure.error = BinningError::kInvalidTrials;
    return failure;
  }
  try {
    out.layOut(counts, trialCount);
  } catch (const std::bad_alloc&) {
    out.clear();
    failure.error = BinningError::kOutOfMemory;
    return failure;
  }
  for (int i = 0; i < trialCount; ++i) {
    int* target = out.stamps(i);
    for (int j = 0; j < counts[i]; ++j) {
      if (!binOfSegmentedStamp(trains[i][j], trialLength, checked.binSamples,
                               checked.trialLength, target[j])) {
        out.clear();
        failure.error = BinningError::kOutOfRange;
        return failure;
      }
    }
  }
  out.sortEachTrial();
  binning = checked;
  return failure;
}

int jitterInBins(int jitter, double binSamples) {
  if (jitter < 1) return jitter;
  int bins = 0;
  if (!binOfStamp(jitter, binSamples, bins)) return jitter;
  return bins < 1 ? 1 : bins;
}

namespace {

// value rounded to four significant digits, up or down.
double fourDigits(double value, bool up, double& step) {
  step = std::pow(10.0, std::floor(std::log10(value)) - 3.0);
  const double scaled = value / step;
  return (up ? std::ceil(scaled - 1e-9) : std::floor(scaled + 1e-9)) * step;
}

}  // namespace

double narrowestFittingBin(float samplingRate) {
  if (!(samplingRate > 0.0f) || !std::isfinite(samplingRate)) return -1.0;
  double step = 0.0;
  double b = fourDigits(1.0 / static_cast<double>(samplingRate), true, step);
  for (int tries = 0; tries < 100; ++tries, b += step)
    if (usableWidth(binSamplesOf(samplingRate, b))) return b;
  return -1.0;
}

double widestFittingBin(float samplingRate, float Fmax) {
  if (!(samplingRate > 0.0f) || !std::isfinite(samplingRate) ||
      !(Fmax > 0.0f) || !std::isfinite(Fmax))
    return -1.0;
  double step = 0.0;
  double b = fourDigits(0.5 / static_cast<double>(Fmax), false, step);
  for (int tries = 0; tries < 100 && b > 0.0; ++tries, b -= step) {
    const double w = binSamplesOf(samplingRate, b);
    if (!usableWidth(w)) return -1.0;
    if (reachesFmax(samplingRate, w, Fmax)) return b;
  }
  return -1.0;
}

const char* binningMessage(const BinningFailure& failure, char* buffer,
                           std::size_t capacity) {
  if (capacity == 0) return buffer;
  buffer[0] = '\0';
  const double fs = static_cast<double>(failure.samplingRate);
  const double fmax = static_cast<double>(failure.Fmax);
  const double narrowest = narrowestFittingBin(failure.samplingRate);
  const double widest = widestFittingBin(failure.samplingRate, failure.Fmax);
  switch (failure.error) {
    case BinningError::kNone:
      break;
    case BinningError::kWidthNotPositiveFinite:
      if (narrowest > 0.0 && widest > 0.0)
        std::snprintf(buffer, capacity,
                      "The bin width of %.6g s is not a positive finite "
                      "number of seconds: use a bin from %.4g s to %.4g s "
                      "at %.6g Hz with Fmax = %.6g Hz.",
                      failure.binSeconds, narrowest, widest, fs, fmax);
      else
        std::snprintf(buffer, capacity,
                      "The bin width of %.6g s is not a positive finite "
                      "number of seconds.",
                      failure.binSeconds);
      break;
    case BinningError::kNarrowerThanStamps:
      std::snprintf(buffer, capacity,
                    "The bin width of %.6g s is narrower than the time "
                    "stamps' own resolution at %.6g Hz: use a bin of at "
                    "least 1/fs = %.4g s.",
                    failure.binSeconds, fs, narrowest);
      break;
    case BinningError::kWiderThanBand: {
      const double w = binSamplesOf(failure.samplingRate, failure.binSeconds);
      const double rate = static_cast<double>(static_cast<float>(fs / w));
      if (widest > 0.0)
        std::snprintf(buffer, capacity,
                      "The bin width of %.6g s is too wide for Fmax = %.6g "
                      "Hz: its rate of %.6g Hz resolves up to %.6g Hz; use a "
                      "bin of at most 1/(2 Fmax) = %.4g s.",
                      failure.binSeconds, fmax, rate, rate * 0.5, widest);
      else
        std::snprintf(buffer, capacity,
                      "The bin width of %.6g s is too wide for Fmax = %.6g "
                      "Hz: no bin wider than a sample reaches it at %.6g Hz.",
                      failure.binSeconds, fmax, fs);
      break;
    }
    case BinningError::kOutOfRange:
      std::snprintf(buffer, capacity,
                    "The time stamps in bins of %.6g s do not fit 32 bits.",
                    failure.binSeconds);
      break;
    case BinningError::kInvalidTrials:
      std::snprintf(buffer, capacity,
                    "The trial set has no trials, lacks its time-stamp or "
                    "count array, or has a negative spike count.");
      break;
    case BinningError::kOutOfMemory:
      std::snprintf(buffer, capacity,
                    "Not enough memory for the binned trials.");
      break;
  }
  return buffer;
}

}  // namespace vantorel
