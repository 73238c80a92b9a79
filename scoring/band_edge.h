// Where the band's largest magnitude lies against the rest of the spectrum:
// at an edge of the band with a larger magnitude beyond it, the score reads
// a rhythm outside the band that leaks in.
#pragma once

namespace vantorel {

enum class BandEdge {
  kNone = 0,
  // The band's largest magnitude sits in its first bin, and some bin
  // beyond the 0 Hz main lobe and below the band is larger; or a side peak
  // below the band (isSidePeak) is larger than it.
  kLower,
  // It sits in the band's last bin, and some bin after it, up to the
  // spectrum's last bin, is larger; or a local peak above the band is.
  kUpper,
};

// The last bin of the 0 Hz main lobe of a spectrum of h magnitudes taken
// over a symmetric Blackman window of n = 2h samples (bin k at k / n cycles
// a sample): the window's first zero lies at 3 n / (n - 1) bins, so bins 1
// to floor(3 n / (n - 1)) (3 for every h >= 4) hold the correlogram's mean
// level leaking in; -1 when h < 1.
int zeroLobeLastBin(int h);

// How far a side peak must rise above the trough between it and the 0 Hz
// lobe: a rhythm's own lobe under the Blackman window falls to 0.6 of its
// height one bin away, while the slow content's falling tail wiggles by a
// few per cent (a bin 2 % above the one before it is no rhythm).
constexpr double kSidePeakProminence = 1.1;

// Whether bin q (2 <= q <= h - 1) of the spectrum is a side peak: a local
// peak (above its left neighbour, not below its right one where it has
// one) that stands at least kSidePeakProminence times above the trough on
// its left (the bins falling from it towards 0 Hz, bin 1 the lowest
// reached).
bool isSidePeak(const float* magnitudes, int h, int q);

// The edge found, the bin beyond it and, for a lower edge, whether the band
// peak is a harmonic of it.
struct BandEdgeFinding {
  BandEdge edge = BandEdge::kNone;
  // The bin of the larger magnitude beyond the edge; -1 for kNone.
  int outsideBin = -1;
  // A lower edge by rule 2 (the band peak inside the band): the smallest k
  // in 2 .. kLargestHarmonic with the band peak within a bin of k times
  // outsideBin (|peak - k q| <= 1), 0 for none.
  int harmonic = 0;
};

// The largest harmonic number the lower edge's rule names.
constexpr int kLargestHarmonic = 5;

// "none", "lower" or "upper".
const char* bandEdgeName(BandEdge edge);
// Sets edge from its name and returns true, or returns false for any other
// name (null included), leaving edge as it was.
bool parseBandEdge(const char* name, BandEdge& edge);

// The band edge of a spectrum of h magnitudes (bin k at k fs / (2h) Hz)
// whose band bins are lo .. hi (hi clamped to h - 1 here, as the band
// search clamps it) and whose band peak is at peakBin, by two rules in this
// order. Below the band only what lies beyond the 0 Hz main lobe counts
// (zeroLobeLastBin, isSidePeak): the lobe is the mean level, not a rhythm.
//  1. when the peak sits in the first band bin, bins zeroLobeLastBin + 1 ..
//     lo - 1 are looked at; when it sits in the last, bins hi + 1 .. h - 1
//     (the lower edge first, so a band of one bin is a lower edge when both
//     hold); an edge when the largest of them is larger than the peak. The
//     bin named below the band is then the largest side peak there when it
//     is larger than the peak (the slow rhythm's own frequency), else that
//     largest bin;
//  2. otherwise the largest side peak among bins 2 .. lo - 1 (its
//     harmonic noted), then the
//     largest local peak (above its left neighbour, not below its right
//     one, where it has one) among hi + 1 .. h - 1: an edge when it is
//     larger than the peak. A slow rhythm's harmonics put the band peak
//     inside the band, where rule 1 does not see it.
// Of equal magnitudes the lowest bin is named. kNone when magnitudes is
// null, the band lies outside the spectrum or peakBin is not in it.
BandEdgeFinding findBandEdge(const float* magnitudes, int h, int lo, int hi,
                             int peakBin);
// The same, the edge returned and its bin in outsideBin (-1 for kNone).
BandEdge findBandEdge(const float* magnitudes, int h, int lo, int hi,
                      int peakBin, int& outsideBin);

// The bin of the largest of magnitudes[1 .. h - 1] (the lowest of equal
// ones; NaN never wins), or -1 when h < 2 or magnitudes is null.
int largestPeakAboveFirstBin(const float* magnitudes, int h);

// Whether magnitudes[bin] is strictly above both neighbours, where they
// exist (bin 0 has no left one, bin h - 1 no right one); false for a bin
// outside 0 .. h - 1.
bool isLocalPeak(const float* magnitudes, int h, int bin);

}  // namespace vantorel
