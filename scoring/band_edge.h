// Where the band's largest magnitude lies against the rest of the spectrum:
// at an edge of the band with a larger magnitude beyond it, the score reads
// a rhythm outside the band that leaks in.
#pragma once

namespace vantorel {

enum class BandEdge {
  kNone = 0,
  // The band's largest magnitude sits in its first bin, and some bin from
  // k = 1 up to the one before it is larger; or a local peak of the
  // spectrum below the band, from kFirstSideBin on, is larger than it.
  kLower,
  // It sits in the band's last bin, and some bin after it, up to the
  // spectrum's last bin, is larger; or a local peak above the band is.
  kUpper,
};

// The first bin a local peak outside the band is looked for from: bins 1 to
// 3 lie within the Blackman window's main lobe around 0 Hz, where the
// correlogram's mean level leaks in, and a slower rhythm must stand apart
// from it to count.
constexpr int kFirstSideBin = 4;

// "none", "lower" or "upper".
const char* bandEdgeName(BandEdge edge);
// Sets edge from its name and returns true, or returns false for any other
// name (null included), leaving edge as it was.
bool parseBandEdge(const char* name, BandEdge& edge);

// The band edge of a spectrum of h magnitudes (bin k at k fs / (2h) Hz)
// whose band bins are lo .. hi (hi clamped to h - 1 here, as the band
// search clamps it) and whose band peak is at peakBin, by two rules in this
// order:
//  1. when the peak sits in the first band bin, bins 1 .. lo - 1 are looked
//     at; when it sits in the last, bins hi + 1 .. h - 1 (the lower edge
//     first, so a band of one bin is a lower edge when both hold); an edge
//     when the largest of them is larger than the peak;
//  2. otherwise the largest local peak (above its left neighbour, not below
//     its right one, where it has one) among bins kFirstSideBin .. lo - 1,
//     then among hi + 1 .. h - 1: an edge when it is larger than the peak.
//     A slow rhythm's harmonics can put the band peak a few bins inside the
//     band, where rule 1 does not see it.
// outsideBin receives the bin of that larger magnitude (the lowest of
// equal ones) when an edge is found, -1 otherwise. kNone when magnitudes is
// null, the band lies outside the spectrum or peakBin is not in it.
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
