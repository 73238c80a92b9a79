#include "scoring/spike_correlogram.h"

#include <cmath>
#include <cstddef>
#include <new>

#include "signal/common.h"

namespace vantorel {

int SpikeCorrelogram::isValidWindow(int halfWidth, int segmentLength) {
  // The product is exact in double; in 32 bits 2^16 * 2^16 would wrap to 0.
  const double product =
      static_cast<double>(halfWidth) * static_cast<double>(segmentLength);
  return (halfWidth <= segmentLength && product > 0.0) ? 1 : 0;
}

SpikeCorrelogram::SpikeCorrelogram(int halfWidth, int segmentLength,
                                   int& errorFlag) {
  errorFlag = 0;
  // Two negative values pass the window test; they would give fewer than one
  // bin, so they are treated as an invalid window.
  if (isValidWindow(halfWidth, segmentLength) == 0 || halfWidth <= 0 ||
      segmentLength <= 0) {
    errorFlag = 1;
    return;
  }
  halfWidth_ = halfWidth;
  segmentLength_ = segmentLength;
  allocate();
}

std::int64_t SpikeCorrelogram::binTotal() const {
  return 2 * static_cast<std::int64_t>(halfWidth_) + 1;
}

void SpikeCorrelogram::allocate() {
  release();
  binArray_.reset(new (std::nothrow)
                      float[static_cast<std::size_t>(binTotal())]);
  lags_.reset(new (std::nothrow) int[static_cast<std::size_t>(halfWidth_) + 1]);
  if (!lags_) binArray_.reset();
}

void SpikeCorrelogram::release() {
  binArray_.reset();
  lags_.reset();
  lagCount_ = 0;
  lagsKept_ = false;
}

// A sparse accumulation is cleared by its list: a trial's few pairs then
// cost their own count, not the window's 2M+1 bins.
void SpikeCorrelogram::clear() {
  referenceCount_ = 0;
  if (!binArray_) return;
  const std::int64_t total = binTotal();
  if (lagsKept_ && static_cast<std::int64_t>(lagCount_) * 8 < total) {
    const std::int64_t m = halfWidth_;
    binArray_[m] = 0.0f;
    for (int i = 0; i < lagCount_; ++i) {
      binArray_[m + lags_[i]] = 0.0f;
      binArray_[m - lags_[i]] = 0.0f;
    }
  } else {
    for (std::int64_t k = 0; k < total; ++k) binArray_[k] = 0.0f;
  }
  lagCount_ = 0;
  lagsKept_ = true;
}

void SpikeCorrelogram::invalidate() {
  referenceCount_ = 0;
  lagsKept_ = false;
  if (!binArray_) return;
  const std::int64_t total = binTotal();
  for (std::int64_t k = 0; k < total; ++k) binArray_[k] = kInvalidBin;
}

namespace {

bool isSortedRun(const int* train, int first, int last) {
  for (int i = first; i < last; ++i)
    if (train[i + 1] < train[i]) return false;
  return true;
}

// The transforms' work in pair visits: per step, a step being one element
// of one level of a transform (N log2 N steps for a block of N = 2M), and
// per spike (measuring the run, filling the blocks). From the two routes'
// times per unit of work measured by bench/correlogram_bench.cpp: about 1
// to 1.7 ns per visit, 2 to 3 ns per step and 8 ns per spike
// (docs/performance.md).
constexpr double kVisitsPerTransformStep = 2.0;
constexpr double kVisitsPerTransformSpike = 6.0;

// A bin stops growing here: 2^24 + 1 is no float, and adding 1 to 2^24
// rounds back to 2^24.
constexpr std::uint64_t kLargestCount = std::uint64_t{1} << 24;

// What counting a sorted run against itself costs either way.
struct RunWork {
  std::int64_t visits = 0;     // targets the scan reads, its self included
  std::uint64_t squares = 0;   // sum of the stamps' multiplicities squared
  std::int64_t blocks = 0;     // blocks of M samples holding stamps
  bool squaresExceed = false;  // squares passed the transforms' bound
};

RunWork measureRun(const int* train, int first, int last, int halfWidth) {
  RunWork work;
  const std::int64_t m = halfWidth;
  const std::uint64_t bound = LagTransform::exactBound();
  int end = first;
  for (int k = first; k <= last; ++k) {
    const std::int64_t reference = train[k];
    if (end <= k) end = k + 1;
    while (end <= last && static_cast<std::int64_t>(train[end]) - reference <= m)
      ++end;
    work.visits += end - k;
  }
  for (int k = first; k <= last;) {
    int same = k + 1;
    while (same <= last && train[same] == train[k]) ++same;
    const std::uint64_t multiplicity = static_cast<std::uint64_t>(same - k);
    const std::uint64_t square = multiplicity * multiplicity;
    if (square >= bound || work.squares >= bound - square)
      work.squaresExceed = true;
    else
      work.squares += square;
    k = same;
  }
  work.blocks = LagTransform::occupiedBlocks(train + first, last - first + 1,
                                             halfWidth);
  return work;
}

// Transform steps of one block: N log2 N with N = 2M.
double stepsPerBlock(int halfWidth) {
  const double n = 2.0 * static_cast<double>(halfWidth);
  return n * std::log2(n);
}

}  // namespace

bool SpikeCorrelogram::countByTransform(int first, int last) {
  if (route_ == CountingRoute::kPairs) return false;
  const double blockWork = stepsPerBlock(halfWidth_) * kVisitsPerTransformStep;
  const int spikes = last - first + 1;
  // The scan visits at most n (n + 1) / 2 targets of a run of n spikes, and
  // the transforms cost at least two blocks' work: a run too short to pay
  // for them keeps the scan unmeasured (measuring costs as much as its
  // counting), which the rule below would choose too.
  const double n = static_cast<double>(spikes);
  if (route_ == CountingRoute::kChoose &&
      !(n * (n + 1.0) * 0.5 > 2.0 * blockWork + kVisitsPerTransformSpike * n))
    return false;
  const RunWork work = measureRun(trainA_, first, last, halfWidth_);
  if (work.squaresExceed) return false;
  // The run's blocks and one more for the final inverse transform.
  if (route_ == CountingRoute::kChoose &&
      !(static_cast<double>(work.visits) >
        static_cast<double>(work.blocks + 1) * blockWork +
            kVisitsPerTransformSpike * spikes))
    return false;
  if (!transform_) {
    transform_.reset(new (std::nothrow) LagTransform);
    if (!transform_) return false;
  }
  if (transformedRuns_ == 0 && !transform_->prepare(halfWidth_)) return false;
  if (!transform_->admit(work.squares)) return false;
  ++transformedRuns_;
  const std::int64_t unitWork =
      blockWork < 1.0 ? 1 : static_cast<std::int64_t>(blockWork);
  transform_->addRun(trainA_ + first, spikes, unitWork, meter_);
  referenceCount_ += spikes;
  return true;
}

// The transforms' counts into the bins, each bin capped where its float
// increments would stop.
void SpikeCorrelogram::addTransformCounts() {
  const std::uint64_t* counts = transform_->finish();
  if (counts == nullptr) return;
  lagsKept_ = false;  // every bin may now be nonzero
  float* bins = binArray_.get();
  const std::int64_t m = halfWidth_;
  const auto add = [bins](std::int64_t bin, std::uint64_t count) {
    // The bin holds a whole number of at most 2^24.
    std::uint64_t total = static_cast<std::uint64_t>(bins[bin]);
    total = count >= kLargestCount ? kLargestCount : total + count;
    if (total > kLargestCount) total = kLargestCount;
    bins[bin] = static_cast<float>(total);
  };
  add(m, counts[0]);
  for (std::int64_t d = 1; d <= m; ++d) {
    add(m + d, counts[d]);
    add(m - d, counts[d]);
  }
}

namespace {

// Adds pairs to the bins of an autocorrelogram's sorted runs and lists each
// lag d > 0 whose bins were +0 before its first pair, in locals the
// compiler keeps in registers (it cannot tell the arrays apart from the
// object's members). Such runs add every pair at +d and -d at once, so the
// two bins are +0 together.
struct PairCounter {
  float* bins;
  int* lags;
  int listed;
  std::int64_t centre;

  void addCentre() { bins[centre] += 1.0f; }
  void addMirrored(std::int64_t lag) {
    float& up = bins[centre + lag];
    lags[listed] = static_cast<int>(lag);
    listed += up < 0.5f ? 1 : 0;  // whole counts; a branch would not predict
    up += 1.0f;
    bins[centre - lag] += 1.0f;
  }
};

}  // namespace

void SpikeCorrelogram::countBlock(int firstA, int lastA, int firstB,
                                  int lastB) {
  if (firstA < 0 || lastA < 0 || firstB < 0 || lastB < 0) return;
  if (firstA > lastA) return;
  const std::int64_t m = halfWidth_;
  if (trainA_ == trainB_ && firstA == firstB && lastA == lastB &&
      isSortedRun(trainA_, firstA, lastA)) {
    if (countByTransform(firstA, lastA)) return;
    PairCounter counter{binArray_.get(), lags_.get(), lagCount_, m};
    struct Keep {
      const PairCounter& counter;
      int& listed;
      ~Keep() { listed = counter.listed; }
    } keep{counter, lagCount_};
    // A run against itself in time order: the pair (k, t) at lag d >= 0 has
    // its mirror (t, k) at -d, so each pair is visited once, and every bin
    // receives the same number of increments by 1 as in the scan below
    // (the order of such increments does not change a float count).
    for (int k = firstA; k <= lastA; ++k) {
      const std::int64_t reference = trainA_[k];
      counter.addCentre();  // the spike with itself
      for (int t = k + 1; t <= lastA; ++t) {
        const std::int64_t lag = static_cast<std::int64_t>(trainA_[t]) - reference;
        if (lag > m) break;
        counter.addMirrored(lag);
      }
      ++referenceCount_;
      if (!meter_.add(lastA - k + 1)) return;
    }
    return;
  }
  // Pairs of another train or of an unsorted run are not listed.
  lagsKept_ = false;
  float* bins = binArray_.get();
  for (int k = firstA; k <= lastA; ++k) {
    const std::int64_t reference = trainA_[k];
    int t = firstB;
    for (; t <= lastB; ++t) {
      const std::int64_t lag = static_cast<std::int64_t>(trainB_[t]) - reference;
      if (lag > m) break;
      if (lag >= -m) bins[m + lag] += 1.0f;
    }
    ++referenceCount_;
    if (!meter_.add(t - firstB + 1)) return;
  }
}

void SpikeCorrelogram::accumulate(const int* trainA, int countA,
                                  const int* trainB, int countB,
                                  int normalize) {
  accumulate(trainA, countA, trainB, countB, normalize, CountingCheck());
}

bool SpikeCorrelogram::accumulate(const int* trainA, int countA,
                                  const int* trainB, int countB,
                                  int normalize, const CountingCheck& check) {
  meter_.restart(check);
  transformedRuns_ = 0;
  clear();
  if (!binArray_ || countA <= 0 || countB <= 0 || trainA == nullptr ||
      trainB == nullptr) {
    invalidate();
    return true;
  }
  trainA_ = trainA;
  trainB_ = trainB;

  // A sorted train against itself within one segment is one run: the merge
  // below would pair its whole run with itself, at a division per spike.
  if (trainA == trainB && countA == countB &&
      segmentOf(trainA[0]) == segmentOf(trainA[countA - 1]) &&
      isSortedRun(trainA, 0, countA - 1)) {
    countBlock(0, countA - 1, 0, countB - 1);
    return finishAccumulation(normalize);
  }

  int nextA = 0, nextB = 0;
  int segA = 0, segB = 0;
  int runSegA = 0, runSegB = 0;
  int runStartA = 0, runStartB = 0;
  int runEndA = 0, runEndB = 0;
  bool runClosedA = false, runClosedB = false;

  // Merge: each step reads one spike of each train and advances the train
  // in the lower segment (both on a tie). A run closes when its train's next
  // spike lies in another segment, and waits there for a partner run.
  for (;;) {
    if (nextB >= countB) break;
    segA = segmentOf(trainA[nextA]);
    segB = segmentOf(trainB[nextB]);
    if (segA != runSegA) {
      runEndA = nextA - 1;
      runClosedA = true;
    }
    if (segB != runSegB) {
      runEndB = nextB - 1;
      runClosedB = true;
    }
    if (runClosedA && runClosedB && runSegA == runSegB) {
      countBlock(runStartA, runEndA, runStartB, runEndB);
      if (meter_.stopped) break;
      runStartA = nextA;
      runStartB = nextB;
      runSegA = segA;
      runSegB = segB;
      runClosedA = false;
      runClosedB = false;
    }
    if (segA <= segB) {
      if (runClosedA) {
        runSegA = segA;
        runStartA = nextA;
        runClosedA = false;
      }
    }
    if (segA >= segB) {
      if (runClosedB) {
        runSegB = segB;
        runStartB = nextB;
        runClosedB = false;
      }
    }
    if (segA <= segB) ++nextA;
    if (segA >= segB) ++nextB;
    if (nextA >= countA) break;
  }

  // Completion: an open run takes in the following spikes of its segment.
  if (!runClosedA) {
    int i = nextA;
    while (i < countA && segmentOf(trainA[i]) == runSegA) ++i;
    runEndA = i - 1;
  }
  if (!runClosedB) {
    int i = nextB;
    while (i < countB && segmentOf(trainB[i]) == runSegB) ++i;
    runEndB = i - 1;
  }
  if (!meter_.stopped && runSegA == runSegB)
    countBlock(runStartA, runEndA, runStartB, runEndB);
  return finishAccumulation(normalize);
}

// What every accumulation ends with: invalid bins when it was stopped, the
// transforms' counts, the normalisation.
bool SpikeCorrelogram::finishAccumulation(int normalize) {
  trainA_ = nullptr;
  trainB_ = nullptr;
  if (meter_.stopped) {
    invalidate();
    return false;
  }
  if (transformedRuns_ > 0) addTransformCounts();

  if (referenceCount_ > 0 && normalize == 1) {
    const double divisor = referenceCount_;
    const std::int64_t total = binTotal();
    for (std::int64_t k = 0; k < total; ++k) {
      binArray_[k] =
          static_cast<float>(static_cast<double>(binArray_[k]) / divisor);
    }
  }
  return true;
}

}  // namespace vantorel
