// Fuzzes SpikeCorrelogram on arbitrary windows and trains, and checks what
// must hold for any input against a brute-force pair count.
//
// Input layout (fuzz_input.h reads it; missing bytes read as 0):
//   byte  flags: bit 0 train A given as both trains; bit 1 train A passed as
//         null; bit 2 train B passed as null; bits 3-4 count passed for A
//         (0, 1: its size; 2: half its size; 3: a negative count); bits 5-6
//         the same for B; bit 7 the normalisation value is read raw
//   i32   M, folded into -4096..4096 so the bins stay small
//   i32   L, any value
//   byte  normalisation: (byte % 4) - 1, or a raw i32 when flags bit 7 is set
//   train A, then train B unless flags bit 0 (see readTrain)
//   f32   a sampling rate, f64 (two u32, low first) a bin width in seconds
//         and f32 an Fmax, any bits: train A is counted in bins of that
//         width (binned_trials.h) and every bin checked against the exact
//         rule, with L as the trial length
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_input.h"
#include "scoring/binned_trials.h"
#include "scoring/spike_correlogram.h"
#include "scoring/trial_set.h"
#include "signal/common.h"

namespace {

using vantorel::SpikeCorrelogram;
using vantorel::fuzz::FuzzInput;

// A bin stops growing here: adding 1 to 2^24 in single precision gives 2^24.
constexpr double kBinCeiling = 16777216.0;

int passedCount(int mode, int size, FuzzInput& in) {
  switch (mode) {
    case 2:
      return size / 2;
    case 3:
      return -1 - (in.i32() & 0x7fffffff);
    default:
      return size;
  }
}

std::int64_t segmentOf(int timeStamp, int segmentLength) {
  return timeStamp / segmentLength;
}

// Every pair (a, b) with a in A, b in B, both in one segment and |b - a| <= M,
// by lag; and the number of A spikes whose segment holds any B spike.
struct BruteForce {
  std::vector<double> pairs;
  int referencesWithPartner = 0;
};

// Not instrumented: the fuzzer's coverage feedback belongs to the library,
// and comparison tracing in this quadratic loop would cost most of the run.
__attribute__((no_sanitize("coverage"))) BruteForce countAllPairs(const int* a, int countA, const int* b, int countB, int m, int l) {
  BruteForce result;
  result.pairs.assign(2 * static_cast<std::size_t>(m) + 1, 0.0);
  std::vector<std::int64_t> segB(static_cast<std::size_t>(countB));
  for (int j = 0; j < countB; ++j) segB[static_cast<std::size_t>(j)] = segmentOf(b[j], l);
  for (int i = 0; i < countA; ++i) {
    const std::int64_t segA = segmentOf(a[i], l);
    bool partner = false;
    for (int j = 0; j < countB; ++j) {
      if (segB[static_cast<std::size_t>(j)] != segA) continue;
      partner = true;
      const std::int64_t lag = static_cast<std::int64_t>(b[j]) - a[i];
      if (lag < -m || lag > m) continue;
      result.pairs[static_cast<std::size_t>(lag + m)] += 1.0;
    }
    if (partner) ++result.referencesWithPartner;
  }
  return result;
}

__extension__ typedef __int128 Wide;

// Compares q w with s exactly (-1, 0, 1) for a finite w >= 1 below 2^33,
// w = mantissa 2^(exponent - 53) with a whole 53-bit mantissa.
int compareExactly(long long q, double w, long long s) {
  int exponent = 0;
  const Wide mantissa = static_cast<Wide>(std::ldexp(std::frexp(w, &exponent), 53));
  const int shift = 53 - exponent;  // 20 .. 52
  const Wide left = static_cast<Wide>(q) * mantissa;
  const Wide right = static_cast<Wide>(s) * (static_cast<Wide>(1) << shift);
  return left < right ? -1 : left > right ? 1 : 0;
}

// The bin of s at w (>= 1): q w <= s < (q + 1) w, exactly.
void checkBin(int s, double w, int q) {
  if (w >= 8589934592.0) {  // 2^33: wider than any stamp from 0
    FUZZ_CHECK(q == (s >= 0 ? 0 : -1));
    return;
  }
  FUZZ_CHECK(compareExactly(q, w, s) <= 0);
  FUZZ_CHECK(compareExactly(static_cast<long long>(q) + 1, w, s) > 0);
}

// The binning of train A: any rate, width and Fmax; a width that passes
// gives every stamp its exact bin, and the trial length its exact count.
void checkBinning(FuzzInput& in, const std::vector<int>& a, int trialLength) {
  const float fs = in.f32();
  const std::uint64_t low = in.u32();
  const std::uint64_t bits = low | (static_cast<std::uint64_t>(in.u32()) << 32);
  double binSeconds;
  std::memcpy(&binSeconds, &bits, sizeof binSeconds);
  const float fmax = in.f32();
  vantorel::Binning binning;
  const vantorel::BinningFailure failure =
      vantorel::checkBinning(fs, binSeconds, fmax, trialLength, binning);
  char line[512];
  vantorel::binningMessage(failure, line, sizeof line);
  FUZZ_CHECK((line[0] != '\0') == (failure.error != vantorel::BinningError::kNone));
  if (failure.error != vantorel::BinningError::kNone) return;
  const double w = binning.binSamples;
  FUZZ_CHECK(std::isfinite(w) && w >= 1.0);
  FUZZ_CHECK(binning.rate == static_cast<float>(static_cast<double>(fs) / w));
  FUZZ_CHECK(static_cast<double>(binning.rate) * 0.5 >= static_cast<double>(fmax));
  if (w < 8589934592.0) {
    // (Q - 1) w < L <= Q w.
    FUZZ_CHECK(compareExactly(binning.trialLength, w, trialLength) >= 0);
    FUZZ_CHECK(compareExactly(static_cast<long long>(binning.trialLength) - 1, w,
                              trialLength) < 0);
  }
  const int* train = a.data();
  const int count = static_cast<int>(a.size());
  vantorel::TrialSet binned;
  vantorel::Binning again;
  if (trialLength <= 0) {
    FUZZ_CHECK(vantorel::binTrials(&train, &count, 1, trialLength, fs, binSeconds, fmax,
                                   binned, again)
                   .error == vantorel::BinningError::kInvalidTrials);
    return;
  }
  FUZZ_CHECK(vantorel::binTrials(&train, &count, 1, trialLength, fs, binSeconds, fmax,
                                 binned, again)
                 .error == vantorel::BinningError::kNone);
  // Each stamp's offset in its segment binned exactly, the segment laid out
  // in bins and kept.
  const long long binLength = binning.trialLength;
  std::vector<int> expected;
  for (int s : a) {
    const long long segment = s / trialLength;
    const int offset = static_cast<int>(s - segment * trialLength);
    int q = 0;
    FUZZ_CHECK(vantorel::binOfStamp(offset, w, q));
    checkBin(offset, w, q);
    const long long held = q < -(binLength - 1) ? -(binLength - 1) : q;
    const long long bin = segment * binLength + held;
    FUZZ_CHECK(bin >= INT_MIN && bin <= INT_MAX);
    FUZZ_CHECK(bin / binLength == segment);
    int again = 0;
    FUZZ_CHECK(vantorel::binOfSegmentedStamp(s, trialLength, w, binning.trialLength, again));
    FUZZ_CHECK(again == bin);
    expected.push_back(static_cast<int>(bin));
  }
  std::sort(expected.begin(), expected.end());
  FUZZ_CHECK(binned.count() == 1 && binned.counts()[0] == count);
  FUZZ_CHECK(std::equal(expected.begin(), expected.end(), binned.stamps(0)));
}

void checkWindowTest(int m, int l) {
  const std::int64_t product = static_cast<std::int64_t>(m) * l;
  FUZZ_CHECK(SpikeCorrelogram::isValidWindow(m, l) == ((m <= l && product > 0) ? 1 : 0));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput in(data, size);
  const std::uint8_t flags = in.byte();
  const int m = in.i32() % 4097;
  const int l = in.i32();
  const std::uint8_t normalizeByte = in.byte();
  const int normalize = (flags & 0x80) != 0 ? in.i32() : (normalizeByte % 4) - 1;
  const bool sameTrain = (flags & 1) != 0;

  const std::vector<int> a = vantorel::fuzz::readTrain(in);
  const std::vector<int> b = sameTrain ? a : vantorel::fuzz::readTrain(in);
  const int countA = passedCount((flags >> 3) & 3, static_cast<int>(a.size()), in);
  const int countB =
      sameTrain ? countA : passedCount((flags >> 5) & 3, static_cast<int>(b.size()), in);
  const int* trainA = (flags & 2) != 0 || a.empty() ? nullptr : a.data();
  const int* trainB = sameTrain ? trainA : (flags & 4) != 0 || b.empty() ? nullptr : b.data();

  checkBinning(in, a, l);
  checkWindowTest(m, l);
  int errorFlag = -1;
  SpikeCorrelogram correlogram(m, l, errorFlag);
  const bool validWindow = m > 0 && l > 0 && m <= l;
  FUZZ_CHECK(errorFlag == (validWindow ? 0 : 1));
  if (!validWindow) {
    // Safe to use without bins: accumulate writes none and counts nothing.
    FUZZ_CHECK(correlogram.bins() == nullptr);
    correlogram.accumulate(trainA, countA, trainB, countB, normalize);
    FUZZ_CHECK(correlogram.bins() == nullptr);
    FUZZ_CHECK(correlogram.referenceCount() == 0);
    return 0;
  }
  FUZZ_CHECK(correlogram.bins() != nullptr);
  const std::size_t binCount = 2 * static_cast<std::size_t>(m) + 1;

  correlogram.accumulate(trainA, countA, trainB, countB, 0);
  const float* bins = correlogram.bins();
  const bool validInput = countA > 0 && countB > 0 && trainA != nullptr && trainB != nullptr;
  if (!validInput) {
    for (std::size_t k = 0; k < binCount; ++k) FUZZ_CHECK(bins[k] == vantorel::kInvalidBin);
    FUZZ_CHECK(correlogram.referenceCount() == 0);
    correlogram.accumulate(trainA, countA, trainB, countB, normalize);
    for (std::size_t k = 0; k < binCount; ++k) FUZZ_CHECK(bins[k] == vantorel::kInvalidBin);
    return 0;
  }

  const int references = correlogram.referenceCount();
  FUZZ_CHECK(references >= 0 && references <= countA);
  if (sameTrain) FUZZ_CHECK(references == countA);

  // Whatever the order, only same-segment pairs within the window are
  // counted, each at most once: every bin is bounded by the brute force.
  // In time order every such pair is counted.
  const BruteForce expected = countAllPairs(trainA, countA, trainB, countB, m, l);
  const bool sorted = vantorel::fuzz::isSorted(trainA, countA) &&
                      vantorel::fuzz::isSorted(trainB, countB);
  for (std::size_t k = 0; k < binCount; ++k) {
    const double bin = bins[k];
    const double ceiling = std::fmin(expected.pairs[k], kBinCeiling);
    FUZZ_CHECK(bin >= 0.0 && bin == std::floor(bin));
    FUZZ_CHECK(bin <= ceiling);
    if (sorted) FUZZ_CHECK(bin == ceiling);
  }
  if (sorted) {
    FUZZ_CHECK(references == expected.referencesWithPartner);
    if (sameTrain) FUZZ_CHECK(bins[m] >= std::fmin(countA, kBinCeiling));
  }
  if (sameTrain) {
    // Each run pairs its first spike with itself: lag 0 is never empty.
    FUZZ_CHECK(bins[m] >= 1.0f);
  }

  // A second call replaces the first; with normalize == 1 the bins become
  // pairs per reference spike, any other value keeps the counts.
  const std::vector<float> counts(bins, bins + binCount);
  correlogram.accumulate(trainA, countA, trainB, countB, normalize);
  FUZZ_CHECK(correlogram.bins() == bins);
  FUZZ_CHECK(correlogram.referenceCount() == references);
  for (std::size_t k = 0; k < binCount; ++k) {
    const float want =
        normalize == 1 && references > 0
            ? static_cast<float>(static_cast<double>(counts[k]) / references)
            : counts[k];
    FUZZ_CHECK(bins[k] == want);
  }

  // Each route gives the same bits and reference count.
  for (vantorel::CountingRoute route :
       {vantorel::CountingRoute::kPairs, vantorel::CountingRoute::kTransform}) {
    int routeError = -1;
    SpikeCorrelogram other(m, l, routeError);
    if (other.bins() == nullptr) continue;
    other.setRoute(route);
    other.accumulate(trainA, countA, trainB, countB, normalize);
    FUZZ_CHECK(other.referenceCount() == references);
    FUZZ_CHECK(std::memcmp(other.bins(), bins, binCount * sizeof(float)) == 0);
  }
  return 0;
}
