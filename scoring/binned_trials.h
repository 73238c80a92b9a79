// Time stamps counted in bins wider than a sample: the trials at a coarser
// rate, a stamp's bin and a trial's length in bins each formed exactly.
#pragma once

#include <cstddef>

#include "scoring/trial_set.h"
#include "signal/common.h"

namespace vantorel {

// Why a bin width or a binning is refused.
enum class BinningError {
  kNone = 0,
  kWidthNotPositiveFinite,  // b is 0, negative, NaN or infinite
  kNarrowerThanStamps,      // w = fs b < 1 sample
  kWiderThanBand,           // the binned rate / 2 < Fmax
  kOutOfRange,              // a bin or the length in bins outside int32
  kInvalidTrials,           // no trials, a trial length <= 0, a null array,
                            // a negative count
  kOutOfMemory,
};

struct BinningFailure {
  BinningError error = BinningError::kNone;
  double binSeconds = 0.0;    // as given
  float samplingRate = 0.0f;  // Hz, of the stamps
  float Fmax = 0.0f;          // Hz
};

// The rate the binned trials are at.
struct Binning {
  double binSeconds = 0.0;  // b, as given
  double binSamples = 0.0;  // w = fs b, in double
  float rate = 0.0f;        // fs / w rounded to float, Hz
  int trialLength = 0;      // the trial length in bins
};

// The bin of a stamp s at w samples a bin (w >= 1): the largest integer q
// with q w <= s, formed exactly. Writes it to bin and returns true, or
// returns false (bin unchanged) when w is not a finite number >= 1 or q
// does not fit an int.
bool binOfStamp(int stamp, double binSamples, int& bin);

// A trial of length samples in bins of w samples (w >= 1): the smallest
// integer Q with Q w >= length, formed exactly; false as binOfStamp.
bool binCountOf(int length, double binSamples, int& bins);

// The checks on a bin width before any stamp is read, in this order: b is
// a positive finite number; w = fs b (double) is at least 1; the binned
// rate, float(fs / w), has half at least Fmax (double(rate) * 0.5 >=
// Fmax, the estimator's band test at that rate); the trial length in bins
// fits. Fills binning when the width passes.
BinningFailure checkBinning(float samplingRate, double binSeconds, float Fmax,
                            int trialLength, Binning& binning);

// The bin of a stamp that keeps its segment of trialLength samples (the
// correlogram counts pairs within one segment only): with seg = stamp /
// trialLength (truncated) and the offset o = stamp - seg trialLength, the
// bin is seg binLength + binOfStamp(o), the negative offsets of segment 0
// held at -(binLength - 1) or above. For a stamp in [0, trialLength) it is
// binOfStamp(stamp). False when a step does not fit an int, or when
// trialLength or binLength is not positive.
bool binOfSegmentedStamp(int stamp, int trialLength, double binSamples,
                         int binLength, int& bin);

// Bins trialCount trials (trains[i] with counts[i] stamps) of trialLength
// samples at samplingRate Hz into `out`, stamp for stamp by
// binOfSegmentedStamp (a trial keeps its count; stamps sharing a bin stay
// several), each trial then sorted; the width as checkBinning checks it. On
// a refusal `out` is emptied.
BinningFailure binTrials(const int* const* trains, const int* counts,
                         int trialCount, int trialLength, float samplingRate,
                         double binSeconds, float Fmax, TrialSet& out,
                         Binning& binning);

// A jitter of J samples of the original rate in bins of w samples: the
// largest whole number of bins not above J / w (the exact rule of
// binOfStamp), at least 1. A J below 1 is returned as it is, for the test's
// own refusal.
int jitterInBins(int jitter, double binSamples);

// The narrowest bin, in seconds with four significant digits, that stamps
// at samplingRate fill (w >= 1), or -1 when the rate is not positive finite.
double narrowestFittingBin(float samplingRate);
// The widest bin, in seconds with four significant digits, whose rate still
// reaches Fmax, or -1 when none does (a bin of one sample included).
double widestFittingBin(float samplingRate, float Fmax);

// Writes the one-line message of a refusal (no trailing newline), saying
// what fits, into buffer, truncated to capacity; returns buffer. Empty for
// kNone.
const char* binningMessage(const BinningFailure& failure, char* buffer,
                           std::size_t capacity);

}  // namespace vantorel
