// Where the band's largest magnitude lies against the rest of the spectrum:
// at an edge of the band with a larger magnitude beyond it, the score reads
// a rhythm outside the band that leaks in.
#pragma once

namespace vantorel {

enum class BandEdge {
  kNone = 0,
  // The band's largest magnitude sits in its first bin, and some bin from
  // k = 1 up to the one before it is larger.
  kLower,
  // It sits in the band's last bin, and some bin after it, up to the
  // spectrum's last bin, is larger.
  kUpper,
};

// "none", "lower" or "upper".
const char* bandEdgeName(BandEdge edge);

// The band edge of a spectrum of h magnitudes (bin k at k fs / (2h) Hz)
// whose band bins are lo .. hi (hi clamped to h - 1 here, as the band
// search clamps it) and whose band peak is at peakBin. When the peak sits
// in the first band bin, bins 1 .. lo - 1 are looked at; when it sits in the
// last, bins hi + 1 .. h - 1 (the lower edge is looked at first, so a band of
// one bin is a lower edge when both hold). outsideBin receives the bin of
// the largest magnitude there (the lowest of equal ones) when an edge is
// found, -1 otherwise. kNone when magnitudes is null, the band lies outside
// the spectrum or peakBin is not in it.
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
