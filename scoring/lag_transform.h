// Exact lag counts of sorted runs of time stamps, at a cost that grows with
// the runs' spans rather than with their pairs.
#pragma once

#include <cstdint>
#include <memory>

#include "scoring/work_meter.h"

namespace vantorel {

// Counts, over the sorted runs added since begin(), the ordered pairs of
// spikes of one run (each spike with itself included) at each lag d from 0
// to M: count[d] = sum over runs and samples s of x[s] * x[s + d], where x[s]
// is the number of the run's stamps equal to s. The counts for -d are the
// same, a run against itself being symmetric.
//
// How: a run's samples, from its first stamp on, are cut into blocks of M.
// With N = 2M, A_j is the length-N transform of block j (its M counts, then
// M zeros) and W_j that of the 2M samples from block j on, which is
// A_j + w^(M k) A_(j+1) = A_j + (-1)^k A_(j+1). The correlation of block j
// with those 2M samples, at lags 0 .. M, is the inverse transform of
// A_j(-k) W_j(k): no index wraps around, since a stamp of block j plus a lag
// of at most M stays below 2M. Blocks without stamps add nothing, so one
// transform is made per block that holds stamps, the products are summed
// over blocks and runs, and a single inverse transform ends the count.
//
// The transforms are number-theoretic, over the primes 15 * 2^27 + 1 and
// 27 * 2^26 + 1, in exact integer arithmetic: each count is known modulo
// both and rebuilt from the two residues (Chinese remainder), exactly when
// it is below their product P (about 3.6e18). A count at lag d is at most
// sum over runs of sum_s x[s]^2 (Cauchy-Schwarz), so runs are taken only
// while that sum stays below P (admit); no rounding enters anywhere.
class LagTransform {
 public:
  LagTransform() = default;
  ~LagTransform();
  LagTransform(const LagTransform&) = delete;
  LagTransform& operator=(const LagTransform&) = delete;

  // Ready for half-width M (a power of two from 1 to 2^20); keeps what it
  // has for the same M. False, holding nothing, when M is not such a power
  // or the storage cannot be had.
  bool prepare(int halfWidth);
  int halfWidth() const { return halfWidth_; }

  // Forgets the runs added so far.
  void begin();

  // Takes a run whose sum of squared multiplicities is `squares`: true, and
  // the run's squares counted against the bound, when the counts stay
  // exact with it; false, nothing changed, otherwise.
  bool admit(std::uint64_t squares);

  // Adds the admitted run stamps[0 .. count - 1], sorted by time, whose
  // span (last - first) fits in 64 bits. Reports each block's work to
  // `meter` (`blockWork` units a block) and ends early, the counts then
  // incomplete, once the meter says stop. False when it stopped.
  bool addRun(const int* stamps, int count, std::int64_t blockWork,
              WorkMeter& meter);

  // The counts at lags 0 .. M of the runs added since begin(), each exact,
  // in the object's own array (valid until the next prepare); null when
  // the object holds no storage.
  const std::uint64_t* finish();

  // Blocks of M samples that hold at least one of the sorted stamps.
  static std::int64_t occupiedBlocks(const int* stamps, int count,
                                     int halfWidth);

  // The bound below which every count is exact.
  static std::uint64_t exactBound();

 private:
  struct Field;
  void releaseStorage();
  void closeBlock(bool adjacentNext);

  int halfWidth_ = 0;
  int size_ = 0;   // N = 2M
  int levels_ = 0; // log2 N
  std::uint64_t admitted_ = 0;
  bool anyBlock_ = false;  // a block is held in `previous`
  std::unique_ptr<std::uint32_t[]> blockCounts_;  // M counts of one block
  std::unique_ptr<std::uint64_t[]> lagCounts_;    // M + 1 counts
  // Per prime: the roots, the previous block's and the current block's
  // transforms, and the sum of products.
  std::unique_ptr<std::uint32_t[]> storage_;
};

}  // namespace vantorel
