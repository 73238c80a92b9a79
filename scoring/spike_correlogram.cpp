#include "scoring/spike_correlogram.h"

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
}

void SpikeCorrelogram::release() { binArray_.reset(); }

void SpikeCorrelogram::clear() {
  referenceCount_ = 0;
  if (!binArray_) return;
  const std::int64_t total = binTotal();
  for (std::int64_t k = 0; k < total; ++k) binArray_[k] = 0.0f;
}

void SpikeCorrelogram::invalidate() {
  referenceCount_ = 0;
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

}  // namespace

void SpikeCorrelogram::countBlock(int firstA, int lastA, int firstB,
                                  int lastB) {
  if (firstA < 0 || lastA < 0 || firstB < 0 || lastB < 0) return;
  if (firstA > lastA) return;
  const std::int64_t m = halfWidth_;
  float* bins = binArray_.get();
  if (trainA_ == trainB_ && firstA == firstB && lastA == lastB &&
      isSortedRun(trainA_, firstA, lastA)) {
    // A run against itself in time order: the pair (k, t) at lag d >= 0 has
    // its mirror (t, k) at -d, so each pair is visited once, and every bin
    // receives the same number of increments by 1 as in the scan below
    // (the order of such increments does not change a float count).
    for (int k = firstA; k <= lastA; ++k) {
      const std::int64_t reference = trainA_[k];
      bins[m] += 1.0f;  // the spike with itself
      for (int t = k + 1; t <= lastA; ++t) {
        const std::int64_t lag = static_cast<std::int64_t>(trainA_[t]) - reference;
        if (lag > m) break;
        bins[m + lag] += 1.0f;
        bins[m - lag] += 1.0f;
      }
      ++referenceCount_;
    }
    return;
  }
  for (int k = firstA; k <= lastA; ++k) {
    const std::int64_t reference = trainA_[k];
    for (int t = firstB; t <= lastB; ++t) {
      const std::int64_t lag = static_cast<std::int64_t>(trainB_[t]) - reference;
      if (lag > m) break;
      if (lag >= -m) bins[m + lag] += 1.0f;
    }
    ++referenceCount_;
  }
}

void SpikeCorrelogram::accumulate(const int* trainA, int countA,
                                  const int* trainB, int countB,
                                  int normalize) {
  clear();
  if (!binArray_ || countA <= 0 || countB <= 0 || trainA == nullptr ||
      trainB == nullptr) {
    invalidate();
    return;
  }
  trainA_ = trainA;
  trainB_ = trainB;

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
  if (runSegA == runSegB) countBlock(runStartA, runEndA, runStartB, runEndB);

  trainA_ = nullptr;
  trainB_ = nullptr;

  if (referenceCount_ > 0 && normalize == 1) {
    const double divisor = referenceCount_;
    const std::int64_t total = binTotal();
    for (std::int64_t k = 0; k < total; ++k) {
      binArray_[k] =
          static_cast<float>(static_cast<double>(binArray_[k]) / divisor);
    }
  }
}

}  // namespace vantorel
