// Fuzzes OscillationScoreEstimator::compute on arbitrary trial sets, sampling
// rates, trial lengths and bands, and checks the estimator's contract: the
// status, the empty state after a refusal, the invariants of a result, and
// that a repeated compute reproduces it.
//
// Input layout (fuzz_input.h reads it; missing bytes read as 0):
//   byte  rate: below 224 an entry of kRates, else a raw f32 follows
//   byte  band: below 128 two bytes place Fmin and Fmax inside 0..fs/2;
//         below 192 two bytes pick them from kEdges; else two raw f32
//   byte  trial length: below 128 an entry of kLengths; below 224 a u16;
//         else a raw i32
//   byte  arguments: low 3 bits 0: trains passed as null; 1: counts null;
//         2: trial count 0; 3: trial count negative; else as decoded.
//         Bits 3-7: the number of trials, 0..31
//   per trial: byte, low 2 bits 0, 1: as decoded; 2: count 0 with the array;
//         3: a negative count; bit 2: the array passed as null. Then the
//         train (readTrain)
//
// One input must stay fast: compute is called only when it is bound to
// refuse or when the work its window implies is small; other inputs check
// the argument handling alone.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "fuzz_input.h"
#include "scoring/oscillation_score_estimator.h"
#include "signal/common.h"

namespace {

using vantorel::OscillationScoreEstimator;
using vantorel::fuzz::FuzzInput;

constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

const float kRates[] = {1000.0f, 1024.0f, 500.0f, 250.0f, 2000.0f, 32.0f, 64.0f, 100.0f,
                        20000.0f, 30000.0f, 0.0f, -1000.0f, kNan, 16.0f, 4096.0f, 1.0f};
const float kEdges[] = {4.0f,  10.0f, 12.0f,  30.0f, 1.0f,  0.5f,    100.0f, 40.0f,
                        500.0f, 499.0f, 0.0f, -1.0f, kNan, kInf, 1.0e-44f, 250.0f};
const int kLengths[] = {1024, 2000, 3000, 5000, 256, 8, 16, 100, 4096, 1, 512, 10000};

template <typename T, std::size_t N>
T pick(const T (&table)[N], std::uint8_t byte) {
  return table[byte % N];
}

// Upper bound on the multiply-adds of one compute whose band and window the
// estimator accepts; above it the input is not computed.
constexpr double kWorkBudget = 2.0e6;

// True when compute is sure to refuse the call before any trial is
// correlated, or when the work is small: the smoothing kernels reach about
// 0.54 fs / Fmin and 0.006 fs samples to a side, over 2M+1 bins, for every
// trial and for the average, with M below 2X.
bool isCheapToCompute(float samplingRate, float fmin, float fmax, int trialLength,
                      int trialCount) {
  const double fs = samplingRate > 0.0f ? samplingRate : vantorel::kDefaultSamplingRate;
  if (!(fmin > 0.0f && static_cast<double>(fmax) <= fs * 0.5 && fmin < fmax)) return true;
  const double x = std::fmax(fs * 0.25, 3.0 * fs / static_cast<double>(fmin));
  if (!(x <= 1.01 * vantorel::kMaxHalfWidth)) return true;
  if (static_cast<double>(trialLength) < 0.99 * x) return true;
  const double bins = 4.0 * x + 1.0;
  const double kernels = 2.0 * (0.54 * fs / static_cast<double>(fmin) + 0.006 * fs + 2.0);
  const double work = (static_cast<double>(trialCount) + 1.0) * bins * (kernels + 64.0);
  return work <= kWorkBudget;
}

bool sameBits(const std::vector<float>& x, const std::vector<float>& y) {
  return x.size() == y.size() &&
         (x.empty() || std::memcmp(x.data(), y.data(), x.size() * sizeof(float)) == 0);
}

bool sameBits(float x, float y) { return std::memcmp(&x, &y, sizeof x) == 0; }

// Everything the accessors show, arrays copied.
struct Snapshot {
  float score, confidence, variation, frequency;
  int halfWidth, binCount;
  const float* averagedAddress;
  bool hasAveraged, hasFlattened, hasSpectrum;
  std::vector<float> averaged, flattened, spectrum;

  explicit Snapshot(const OscillationScoreEstimator& e)
      : score(e.score()),
        confidence(e.confidence()),
        variation(e.variation()),
        frequency(e.frequency()),
        halfWidth(e.halfWidth()),
        binCount(e.binCount()),
        averagedAddress(e.averagedCorrelogram()),
        hasAveraged(e.averagedCorrelogram() != nullptr),
        hasFlattened(e.flattenedCorrelogram() != nullptr),
        hasSpectrum(e.spectrum() != nullptr) {
    const std::size_t bins = binCount > 0 ? static_cast<std::size_t>(binCount) : 0;
    if (hasAveraged) averaged.assign(e.averagedCorrelogram(), e.averagedCorrelogram() + bins);
    if (hasFlattened)
      flattened.assign(e.flattenedCorrelogram(), e.flattenedCorrelogram() + bins);
    if (hasSpectrum) spectrum.assign(e.spectrum(), e.spectrum() + bins / 2);
  }

  bool sameResults(const Snapshot& o) const {
    return sameBits(score, o.score) && sameBits(confidence, o.confidence) &&
           sameBits(variation, o.variation) && sameBits(frequency, o.frequency) &&
           halfWidth == o.halfWidth && binCount == o.binCount && hasAveraged == o.hasAveraged &&
           hasFlattened == o.hasFlattened && hasSpectrum == o.hasSpectrum &&
           sameBits(averaged, o.averaged) && sameBits(flattened, o.flattened) &&
           sameBits(spectrum, o.spectrum);
  }

  bool isEmpty() const {
    return score == vantorel::kUnsetValue && confidence == 0.0f &&
           variation == vantorel::kInitialVariation && frequency == vantorel::kUnsetValue &&
           halfWidth == -1 && binCount == -1 && !hasAveraged && !hasFlattened && !hasSpectrum;
  }
};

struct Call {
  float samplingRate = 0.0f;
  float fmin = 0.0f, fmax = 0.0f;
  int trialLength = 0;
  int trialCount = 0;
  bool nullTrains = false, nullCounts = false;
  std::vector<std::vector<int>> trains;
  std::vector<const int*> pointers;
  std::vector<int> counts;

  vantorel::Status run(OscillationScoreEstimator& e) const {
    return e.compute(nullTrains ? nullptr : pointers.data(),
                     nullCounts ? nullptr : counts.data(), trialCount, trialLength, fmin,
                     fmax);
  }
  bool passesArgumentTest() const {
    return trialCount > 0 && trialLength > 0 && !nullTrains && !nullCounts;
  }
  bool hasCountedTrial() const {
    for (int i = 0; i < trialCount; ++i)
      if (counts[static_cast<std::size_t>(i)] > 0 && pointers[static_cast<std::size_t>(i)])
        return true;
    return false;
  }
};

Call decode(FuzzInput& in) {
  Call call;
  const std::uint8_t rate = in.byte();
  call.samplingRate = rate < 224 ? pick(kRates, rate) : in.f32();
  const float fs = call.samplingRate > 0.0f ? call.samplingRate : vantorel::kDefaultSamplingRate;

  const std::uint8_t band = in.byte();
  if (band < 128) {
    // Fmin in (0, fs/2], Fmax from Fmin up to fs/2: empty bands included.
    const float half = fs * 0.5f;
    call.fmin = half * static_cast<float>(in.byte() + 1) / 256.0f;
    call.fmax = call.fmin + (half - call.fmin) * static_cast<float>(in.byte()) / 255.0f;
  } else if (band < 192) {
    call.fmin = pick(kEdges, in.byte());
    call.fmax = pick(kEdges, in.byte());
  } else {
    call.fmin = in.f32();
    call.fmax = in.f32();
  }

  const std::uint8_t length = in.byte();
  call.trialLength = length < 128 ? pick(kLengths, length) : length < 224 ? in.u16() : in.i32();

  const std::uint8_t arguments = in.byte();
  const int decodedTrials = arguments >> 3;
  call.trialCount = decodedTrials;
  switch (arguments & 7) {
    case 0:
      call.nullTrains = true;
      break;
    case 1:
      call.nullCounts = true;
      break;
    case 2:
      call.trialCount = 0;
      break;
    case 3:
      call.trialCount = -1 - (in.i32() & 0x7fffffff);
      break;
    default:
      break;
  }

  for (int i = 0; i < decodedTrials; ++i) {
    const std::uint8_t trial = in.byte();
    call.trains.push_back(vantorel::fuzz::readTrain(in));
    const std::vector<int>& train = call.trains.back();
    int count = static_cast<int>(train.size());
    if ((trial & 3) == 2) count = 0;
    if ((trial & 3) == 3) count = -1 - (in.i32() & 0x7fffffff);
    // A positive count with no array stands for a caller's missing array.
    const bool nullArray = (trial & 4) != 0 || train.empty();
    if (nullArray && count == 0 && (trial & 4) != 0) count = 1;
    call.pointers.push_back(nullArray ? nullptr : train.data());
    call.counts.push_back(count);
  }
  return call;
}

bool isPowerOfTwo(int m) { return m > 0 && (m & (m - 1)) == 0; }

void checkResult(const Call& call, const Snapshot& s) {
  const float fs = call.samplingRate > 0.0f ? call.samplingRate : vantorel::kDefaultSamplingRate;
  const int m = s.halfWidth;
  FUZZ_CHECK(isPowerOfTwo(m) && m >= 8 && m <= vantorel::kMaxHalfWidth);
  FUZZ_CHECK(m <= call.trialLength);
  FUZZ_CHECK(s.binCount == 2 * m + 1);
  FUZZ_CHECK(s.hasAveraged);

  // The averaged correlogram is a rate: finite and never negative. It is
  // all zero exactly when no trial had spikes to count (a counted trial's
  // lag 0 holds at least 1 pair, which at fs >= 1 Hz stays above 0 as a rate).
  bool allZero = true;
  for (float bin : s.averaged) {
    FUZZ_CHECK(std::isfinite(bin) && bin >= 0.0f);
    if (bin != 0.0f) allZero = false;
  }
  if (!call.hasCountedTrial()) FUZZ_CHECK(allZero);
  if (call.hasCountedTrial() && fs >= 1.0f)
    FUZZ_CHECK(s.averaged[static_cast<std::size_t>(m)] > 0.0f);

  // The average is scored, with both arrays and a frequency in 0..fs/2, or
  // it is not, and then neither array nor a frequency is there.
  FUZZ_CHECK(!std::isnan(s.score));
  FUZZ_CHECK(s.hasFlattened == s.hasSpectrum);
  if (s.score >= 0.0f) {
    FUZZ_CHECK(s.hasFlattened && s.hasSpectrum);
    FUZZ_CHECK(s.frequency >= 0.0f &&
               static_cast<double>(s.frequency) <= static_cast<double>(fs) * 0.5);
    for (float magnitude : s.spectrum) FUZZ_CHECK(magnitude >= 0.0f);
  } else {
    FUZZ_CHECK(s.score == vantorel::kUnsetValue);
    FUZZ_CHECK(s.frequency == vantorel::kUnsetValue);
    FUZZ_CHECK(!s.hasFlattened && !s.hasSpectrum);
  }
  if (allZero) FUZZ_CHECK(s.score == vantorel::kUnsetValue);

  // Confidence: 1 / (variation + 1) in (0, 1], or the empty pair.
  FUZZ_CHECK(s.confidence >= 0.0f && s.confidence <= 1.0f);
  if (s.confidence == 0.0f) {
    FUZZ_CHECK(s.variation == vantorel::kInitialVariation);
  } else {
    FUZZ_CHECK(call.trialCount > 1);
    FUZZ_CHECK(s.variation >= 0.0f);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput in(data, size);
  const Call call = decode(in);
  const bool argumentsPass = call.passesArgumentTest();
  if (argumentsPass && !isCheapToCompute(call.samplingRate, call.fmin, call.fmax,
                                         call.trialLength, call.trialCount))
    return 0;

  OscillationScoreEstimator estimator(call.samplingRate);
  const float rate = estimator.samplingRate();
  FUZZ_CHECK(rate > 0.0f);
  FUZZ_CHECK(call.samplingRate > 0.0f ? rate == call.samplingRate
                                      : rate == vantorel::kDefaultSamplingRate);
  FUZZ_CHECK(Snapshot(estimator).isEmpty());

  const vantorel::Status status = call.run(estimator);
  FUZZ_CHECK(status == 0 || status == -1);
  const Snapshot first(estimator);
  if (!argumentsPass) {
    FUZZ_CHECK(status == -1);
    FUZZ_CHECK(first.isEmpty());
    return 0;
  }
  if (status == -1) {
    FUZZ_CHECK(first.isEmpty());
  } else {
    checkResult(call, first);
  }

  // A second compute on the same estimator starts from a reset and gives the
  // same results, bit for bit.
  FUZZ_CHECK(call.run(estimator) == status);
  const Snapshot second(estimator);
  FUZZ_CHECK(second.sameResults(first));

  // A call that fails the argument test changes nothing, not even the
  // address of the arrays lent.
  Call refused = call;
  refused.trialCount = 0;
  FUZZ_CHECK(refused.run(estimator) == -1);
  const Snapshot third(estimator);
  FUZZ_CHECK(third.sameResults(second));
  FUZZ_CHECK(third.averagedAddress == second.averagedAddress);

  FUZZ_CHECK(estimator.reset() == 0);
  FUZZ_CHECK(Snapshot(estimator).isEmpty());
  return 0;
}
