#include "scoring/band_edge.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace vantorel {
namespace {

// The largest of magnitudes[first .. last] with a strict comparison (the
// lowest of equal ones), or -1 for an empty stretch.
int largestIn(const float* magnitudes, int first, int last) {
  int best = -1;
  for (int k = first; k <= last; ++k)
    if (best < 0 ? magnitudes[k] == magnitudes[k] : magnitudes[k] > magnitudes[best])
      best = k;
  return best;
}

// The largest local peak of magnitudes[first .. last] (above its left
// neighbour, not below its right one where it has one; the lowest of equal
// ones), or -1 when there is none.
int largestLocalPeakIn(const float* magnitudes, int h, int first, int last) {
  if (first < 1) first = 1;
  int best = -1;
  for (int k = first; k <= last; ++k) {
    const bool peak = magnitudes[k] > magnitudes[k - 1] &&
                      (k + 1 >= h || magnitudes[k] >= magnitudes[k + 1]);
    if (peak && (best < 0 || magnitudes[k] > magnitudes[best])) best = k;
  }
  return best;
}

}  // namespace

const char* bandEdgeName(BandEdge edge) {
  switch (edge) {
    case BandEdge::kNone: return "none";
    case BandEdge::kLower: return "lower";
    case BandEdge::kUpper: return "upper";
  }
  return "none";
}

bool parseBandEdge(const char* name, BandEdge& edge) {
  if (name == nullptr) return false;
  for (BandEdge e : {BandEdge::kNone, BandEdge::kLower, BandEdge::kUpper}) {
    if (std::strcmp(name, bandEdgeName(e)) == 0) {
      edge = e;
      return true;
    }
  }
  return false;
}

int zeroLobeLastBin(int h) {
  if (h < 1) return -1;
  const double n = 2.0 * static_cast<double>(h);
  return static_cast<int>(std::floor(3.0 * n / (n - 1.0)));
}

bool isSidePeak(const float* magnitudes, int h, int q) {
  if (magnitudes == nullptr || q < 2 || q > h - 1) return false;
  if (!(magnitudes[q] > magnitudes[q - 1])) return false;
  if (q + 1 < h && !(magnitudes[q] >= magnitudes[q + 1])) return false;
  int trough = q - 1;
  while (trough > 1 && magnitudes[trough - 1] < magnitudes[trough]) --trough;
  return static_cast<double>(magnitudes[q]) >=
         kSidePeakProminence * static_cast<double>(magnitudes[trough]);
}

namespace {

// The largest side peak among bins first .. last (the lowest of equal
// ones), or -1.
int largestSidePeakIn(const float* magnitudes, int h, int first, int last) {
  int best = -1;
  for (int k = first; k <= last; ++k)
    if (isSidePeak(magnitudes, h, k) &&
        (best < 0 || magnitudes[k] > magnitudes[best]))
      best = k;
  return best;
}

int harmonicOf(int peakBin, int q) {
  if (q < 1) return 0;
  for (int k = 2; k <= kLargestHarmonic; ++k)
    if (std::abs(peakBin - k * q) <= 1) return k;
  return 0;
}

}  // namespace

BandEdgeFinding findBandEdge(const float* magnitudes, int h, int lo, int hi,
                             int peakBin) {
  BandEdgeFinding found;
  if (hi > h - 1) hi = h - 1;
  if (magnitudes == nullptr || lo < 0 || lo > hi || peakBin < lo ||
      peakBin > hi)
    return found;
  const float peak = magnitudes[peakBin];
  const auto lower = [&](int bin, bool noteHarmonic) {
    found.edge = BandEdge::kLower;
    found.outsideBin = bin;
    if (noteHarmonic) found.harmonic = harmonicOf(peakBin, bin);
    return found;
  };
  const int slow = largestSidePeakIn(magnitudes, h, 2, lo - 1);
  const bool slowIsLarger = slow >= 0 && magnitudes[slow] > peak;
  if (peakBin == lo) {
    const int below =
        largestIn(magnitudes, zeroLobeLastBin(h) + 1, lo - 1);
    if (below >= 0 && magnitudes[below] > peak)
      return lower(slowIsLarger ? slow : below, false);
  }
  if (peakBin == hi) {
    const int above = largestIn(magnitudes, hi + 1, h - 1);
    if (above >= 0 && magnitudes[above] > peak) {
      found.edge = BandEdge::kUpper;
      found.outsideBin = above;
      return found;
    }
  }
  if (slowIsLarger) return lower(slow, true);
  const int above = largestLocalPeakIn(magnitudes, h, hi + 1, h - 1);
  if (above >= 0 && magnitudes[above] > peak) {
    found.edge = BandEdge::kUpper;
    found.outsideBin = above;
  }
  return found;
}

BandEdge findBandEdge(const float* magnitudes, int h, int lo, int hi,
                      int peakBin, int& outsideBin) {
  const BandEdgeFinding found = findBandEdge(magnitudes, h, lo, hi, peakBin);
  outsideBin = found.outsideBin;
  return found.edge;
}

int largestPeakAboveFirstBin(const float* magnitudes, int h) {
  if (magnitudes == nullptr || h < 2) return -1;
  return largestIn(magnitudes, 1, h - 1);
}

bool isLocalPeak(const float* magnitudes, int h, int bin) {
  if (magnitudes == nullptr || bin < 0 || bin >= h) return false;
  if (bin > 0 && !(magnitudes[bin] > magnitudes[bin - 1])) return false;
  if (bin + 1 < h && !(magnitudes[bin] > magnitudes[bin + 1])) return false;
  return true;
}

}  // namespace vantorel
