// Cross- and autocorrelogram of spike trains, counted segment by segment.
#pragma once

#include <cstdint>
#include <memory>

#include "scoring/lag_transform.h"
#include "scoring/segments.h"
#include "scoring/work_meter.h"

namespace vantorel {

// How a sorted run counted against itself is counted; every route gives the
// same bins and reference count.
enum class CountingRoute {
  // Per run, the cheaper of the two by an estimate of their work: the pairs
  // the scan would visit against the transforms of the run's blocks.
  kChoose,
  // Pair by pair, as the scan below.
  kPairs,
  // By exact transforms (LagTransform) wherever they apply and their
  // storage can be had: sorted runs against themselves whose counts stay
  // within the transforms' exact range.
  kTransform,
};

// Counts, for a reference train A and a target train B, the spike pairs at
// each lag d = b - a from -M to +M sampling units, into 2M+1 bins (bin M + d).
// Only pairs in the same segment count: the time axis is cut into segments
// of L units, seg(t) = t / L truncated toward zero (so segment 0 holds
// -(L-1) .. L-1). Lags are exact in 64 bits: no pair beyond M is counted and
// no index outside the bins is formed, whatever the time stamps.
//
// The trains are walked once, side by side, run by run (a run is a stretch of
// consecutive spikes of one train in one segment). For each reference spike
// the targets of the partner run are scanned from its first spike and the
// scan stops at the first target more than M later. For trains in time order
// this counts every same-segment pair with |d| <= M (each spike with itself
// in an autocorrelogram); for unsorted trains it counts exactly the pairs
// that these rules reach.
//
// A sorted run against itself (an autocorrelogram's) may instead be counted
// by transforms of its per-sample counts, at a cost that grows with the
// run's span rather than its pairs (CountingRoute); a bin then receives its
// whole count at once, capped at 2^24 where the float increments stop
// growing, so the bins are the same.
class SpikeCorrelogram {
 public:
  // Sets errorFlag to 0 on success, to 1 when the window is not valid (see
  // isValidWindow) or M or L is not positive; the object then holds no bins
  // but stays safe to use. A failed allocation also leaves it without bins,
  // with errorFlag 0.
  SpikeCorrelogram(int halfWidth, int segmentLength, int& errorFlag);
  ~SpikeCorrelogram() = default;
  SpikeCorrelogram(const SpikeCorrelogram&) = delete;
  SpikeCorrelogram& operator=(const SpikeCorrelogram&) = delete;

  // Replaces the bins with the pairs of train A (reference) against train B.
  // With no bins, a count <= 0 or an absent train, every bin becomes
  // kInvalidBin and the reference count 0. When normalize == 1 and the
  // reference count is positive, each bin is divided by the reference count.
  void accumulate(const int* trainA, int countA, const int* trainB, int countB,
                  int normalize);

  // The same, asking `check` about every kWorkBetweenChecks units of work
  // (a pair visited, or its equivalent in transforms). When it says stop,
  // the accumulation ends there: every bin becomes kInvalidBin, the
  // reference count 0, and the call returns false. True otherwise.
  bool accumulate(const int* trainA, int countA, const int* trainB, int countB,
                  int normalize, const CountingCheck& check);

  void setRoute(CountingRoute route) { route_ = route; }
  CountingRoute route() const { return route_; }
  // Questions asked of the check in the last accumulation.
  std::int64_t checksAsked() const { return meter_.questions; }
  // Runs of the last accumulation counted by transforms.
  std::int64_t transformedRuns() const { return transformedRuns_; }

  // The object's own 2M+1 bins, or null; the same array after every call.
  const float* bins() const { return binArray_.get(); }
  // The lags d > 0 whose bins the last accumulation made nonzero,
  // listedLagCount() of them, each once, in no particular order, when it
  // counted sorted runs against themselves by the pair scan alone: bins
  // M + d and M - d then hold the same count, and every bin outside those
  // and the centre is +0. Null otherwise (the transforms, or the scan of
  // another train or of an unsorted run, counted pairs; the bins were
  // marked invalid; there are none). For callers that read a sparse
  // autocorrelogram without walking its 2M+1 bins.
  const int* listedLags() const { return lagsKept_ ? lags_.get() : nullptr; }
  int listedLagCount() const { return lagsKept_ ? lagCount_ : 0; }
  // Train-A spikes that took part in the last accumulation.
  int referenceCount() const { return referenceCount_; }
  int halfWidth() const { return halfWidth_; }

  // 1 when M <= L and the exact product M * L is positive, else 0.
  static int isValidWindow(int halfWidth, int segmentLength);

 private:
  void allocate();
  void release();
  void clear();
  void invalidate();

  void countBlock(int firstA, int lastA, int firstB, int lastB);
  bool finishAccumulation(int normalize);
  bool countByTransform(int first, int last);
  void addTransformCounts();
  int segmentOf(int timeStamp) const {
    return vantorel::segmentOf(timeStamp, segmentLength_);
  }
  std::int64_t binTotal() const;

  int halfWidth_ = 0;
  int segmentLength_ = 0;
  std::unique_ptr<float[]> binArray_;
  // The lags made nonzero since the last clear (listedLags), with one slot
  // beyond the M for the counting's write ahead.
  std::unique_ptr<int[]> lags_;
  int lagCount_ = 0;
  bool lagsKept_ = false;
  int referenceCount_ = 0;
  const int* trainA_ = nullptr;
  const int* trainB_ = nullptr;
  CountingRoute route_ = CountingRoute::kChoose;
  WorkMeter meter_;
  // Made on first use; serves every later accumulation of this object.
  std::unique_ptr<LagTransform> transform_;
  std::int64_t transformedRuns_ = 0;  // runs of this accumulation counted there
};

}  // namespace vantorel
