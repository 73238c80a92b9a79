/*
 * Compares the band's peak with the spectrum on either side of it and names the side that holds
 * something larger. findBandEdge first weighs plain maxima beside an edge peak, then local peaks
 * anywhere outside the band, through two scans that return -1 when they find nothing. No state is
 * kept between calls.
 */
#include "scoring/band_edge.h"

#include <cstring>
#include <initializer_list>

namespace vantorel {
namespace {

// The largest of magnitudes[first .. last] with a strict comparison (the
// lowest of equal ones), or -1 for an empty stretch.
int largestIn(const float* magnitudes, int first, int last) {
  int best = -1;
  // The self-comparison is false for NaN, so the scan starts at its first real number; a later NaN
  // fails the > test.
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
    // The right neighbour may be a band bin, so a slope still rising into the band is no peak. Of
    // 1, 3, 3, 2 only the first 3 counts.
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

BandEdge findBandEdge(const float* magnitudes, int h, int lo, int hi,
                      int peakBin, int& outsideBin) {
  outsideBin = -1;
  if (hi > h - 1) hi = h - 1;
  // Past this test 0 <= lo <= peakBin <= hi <= h - 1, so every index below is in range.
  if (magnitudes == nullptr || lo < 0 || lo > hi || peakBin < lo ||
      peakBin > hi)
    return BandEdge::kNone;
  const float peak = magnitudes[peakBin];
  if (peakBin == lo) {
    const int below = largestIn(magnitudes, 1, lo - 1);
    if (below >= 0 && magnitudes[below] > peak) {
      outsideBin = below;
      return BandEdge::kLower;
    }
  }
  if (peakBin == hi) {
    const int above = largestIn(magnitudes, hi + 1, h - 1);
    if (above >= 0 && magnitudes[above] > peak) {
      outsideBin = above;
      return BandEdge::kUpper;
    }
  }
  // Also reached from an edge peak with nothing larger beside it. With band 10 .. 30, a peak of 5
  // at bin 12 and a local peak of 8 at bin 6, outsideBin is 6.
  const int below = largestLocalPeakIn(magnitudes, h, kFirstSideBin, lo - 1);
  if (below >= 0 && magnitudes[below] > peak) {
    outsideBin = below;
    return BandEdge::kLower;
  }
  const int above = largestLocalPeakIn(magnitudes, h, hi + 1, h - 1);
  if (above >= 0 && magnitudes[above] > peak) {
    outsideBin = above;
    return BandEdge::kUpper;
  }
  return BandEdge::kNone;
}

int largestPeakAboveFirstBin(const float* magnitudes, int h) {
  if (magnitudes == nullptr || h < 2) return -1;
  return largestIn(magnitudes, 1, h - 1);
}

bool isLocalPeak(const float* magnitudes, int h, int bin) {
  if (magnitudes == nullptr || bin < 0 || bin >= h) return false;
  // Negated so that a NaN on either side refuses the bin, as a tie does.
  if (bin > 0 && !(magnitudes[bin] > magnitudes[bin - 1])) return false;
  if (bin + 1 < h && !(magnitudes[bin] > magnitudes[bin + 1])) return false;
  return true;
}

}  // namespace vantorel
