#include "scoring/band_edge.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "scoring/estimator_messages.h"
#include "scoring/estimator_settings.h"
#include "scoring/oscillation_score_estimator.h"
#include "tests/support/estimator_state.h"
#include "tests/support/synthetic_neurons.h"

namespace vantorel {
namespace {

using testing::run;

// Spectra of 12 bins with the band at bins 4..8.
TEST(FindBandEdge, FiresOnlyWhenTheEdgePeakHasALargerMagnitudeBeyondIt) {
  struct Case {
    const char* what;
    std::vector<float> magnitudes;
    int peak;  // the band peak, as the band search finds it
    BandEdge edge;
    int outside;
  };
  const Case cases[] = {
      {"larger below the band", {9, 1, 6, 5, 3, 2, 2, 1, 1, 1, 1, 1}, 4, BandEdge::kLower, 2},
      {"the largest of several below", {9, 4, 6, 6, 3, 2, 2, 1, 1, 1, 1, 1}, 4, BandEdge::kLower, 2},
      {"bin 0 alone is larger", {9, 1, 1, 1, 3, 2, 2, 1, 1, 1, 1, 1}, 4, BandEdge::kNone, -1},
      {"equal below is not larger", {0, 1, 3, 1, 3, 2, 2, 1, 1, 1, 1, 1}, 4, BandEdge::kNone, -1},
      {"a clean peak inside", {9, 3, 2, 2, 2, 4, 8, 4, 2, 2, 1, 1}, 6, BandEdge::kNone, -1},
      {"larger above the band", {9, 1, 1, 1, 1, 2, 2, 3, 4, 5, 7, 6}, 8, BandEdge::kUpper, 10},
      {"the last bin, nothing larger above", {9, 1, 1, 1, 1, 2, 2, 3, 4, 4, 2, 1}, 8, BandEdge::kNone, -1},
      // A local peak beyond the band that is larger than the band peak is an
      // edge too, although the band peak is not on the band's edge bin.
      {"a peak inside, a larger peak above", {9, 1, 1, 1, 1, 2, 5, 3, 4, 7, 2, 1}, 6, BandEdge::kUpper, 9},
      {"a peak inside, larger above but no peak", {9, 1, 1, 1, 1, 2, 5, 3, 4, 4, 4, 4}, 6, BandEdge::kNone, -1},
      {"a peak inside, larger only within the main lobe", {9, 8, 7, 6, 2, 3, 5, 3, 2, 1, 1, 1}, 6, BandEdge::kNone, -1},
  };
  for (const Case& c : cases) {
    int outside = 99;
    EXPECT_EQ(findBandEdge(c.magnitudes.data(), 12, 4, 8, c.peak, outside), c.edge) << c.what;
    EXPECT_EQ(outside, c.outside) << c.what;
  }
  // A local peak below the band from kFirstSideBin on, larger than an
  // inside band peak: a lower edge (band 6 .. 9, peak in bin 8).
  const std::vector<float> slow = {9, 3, 2, 2, 6, 3, 2, 3, 5, 4, 2, 1};
  int below = 0;
  EXPECT_EQ(findBandEdge(slow.data(), 12, 6, 9, 8, below), BandEdge::kLower);
  EXPECT_EQ(below, 4);
  const std::vector<float> smaller = {9, 3, 2, 2, 4, 3, 2, 3, 5, 4, 2, 1};
  EXPECT_EQ(findBandEdge(smaller.data(), 12, 6, 9, 8, below), BandEdge::kNone);
  // hi beyond the spectrum is clamped as the band search clamps it: no bin
  // lies above, so no upper edge.
  const std::vector<float> rising = {9, 1, 1, 1, 1, 2, 2, 3, 4, 5, 7, 8};
  int outside = 0;
  EXPECT_EQ(findBandEdge(rising.data(), 12, 4, 14, 11, outside), BandEdge::kNone);
  // A band of one bin is a lower edge first.
  const std::vector<float> both = {0, 5, 1, 1, 2, 1, 7, 1, 1, 1, 1, 1};
  EXPECT_EQ(findBandEdge(both.data(), 12, 4, 4, 4, outside), BandEdge::kLower);
  EXPECT_EQ(outside, 1);  // bin 1, below; the 7 above is not looked at
  // Outside the spectrum, or no spectrum: none.
  EXPECT_EQ(findBandEdge(both.data(), 12, 13, 14, 13, outside), BandEdge::kNone);
  EXPECT_EQ(findBandEdge(nullptr, 12, 4, 8, 4, outside), BandEdge::kNone);
  EXPECT_EQ(outside, -1);
}

TEST(SpectrumPeaks, LargestAboveTheFirstBinAndLocalPeaks) {
  const float nan = std::nanf("");
  const std::vector<float> m = {9, 2, 5, 5, 1, 3, 0};
  EXPECT_EQ(largestPeakAboveFirstBin(m.data(), 7), 2);  // the lowest of equal ones
  const std::vector<float> withNan = {1, nan, 2, 0};
  EXPECT_EQ(largestPeakAboveFirstBin(withNan.data(), 4), 2);
  EXPECT_EQ(largestPeakAboveFirstBin(m.data(), 1), -1);
  // Strictly above both neighbours where they exist.
  struct Case {
    int bin;
    bool local;
  };
  for (const Case& c : {Case{0, true}, Case{1, false}, Case{2, false}, Case{3, false},
                        Case{5, true}, Case{6, false}, Case{7, false}, Case{-1, false}})
    EXPECT_EQ(isLocalPeak(m.data(), 7, c.bin), c.local) << c.bin;
  const std::vector<float> last = {1, 2, 4};
  EXPECT_TRUE(isLocalPeak(last.data(), 3, 2));
}

// The diagnostics of a lower band edge at 1 kHz, trials of 3 s, band 4 Hz
// upward, M = 1024: the band peak in bin 8 (3.906 Hz).
EstimatorDiagnostics lowerEdge(double outsideHz, int trialLength) {
  EstimatorDiagnostics d;
  d.samplingRate = 1000.0f;
  d.Fmin = 4.0f;
  d.Fmax = 100.0f;
  d.trialLength = trialLength;
  d.halfWidth = 1024;
  d.bandLow = 8;
  d.bandHigh = 205;
  d.bandPeakBin = 8;
  d.bandEdge = BandEdge::kLower;
  d.bandEdgeHz = outsideHz;
  d.spikeTotal = 1000;
  return d;
}

std::string warningText(const EstimatorDiagnostics& d) {
  char line[512];
  return estimatorWarningMessage(kWarnBandEdge, d, line, sizeof line);
}

TEST(BandEdgeWarning, NamesTheFrequencyBeyondTheEdgeAndTheRemedy) {
  // Trials of 3 s allow Fmin down to 1.465 Hz (M = 2048), below a 2 Hz
  // rhythm: lower Fmin.
  const EstimatorDiagnostics reachable = lowerEdge(2.0, 3000);
  EXPECT_EQ(bandEdgeRemedy(reachable).lowerFmin, smallestFittingFmin(1000.0f, 3000));
  EXPECT_TRUE(estimatorWarnings(reachable) & kWarnBandEdge);
  EXPECT_EQ(warningText(reachable),
            "the band's largest magnitude sits in its lowest bin (3.906 Hz) and the "
            "spectrum is larger below the band, at 2 Hz: a slower rhythm leaks into "
            "the band's edge; lower Fmin to 1.465 Hz");
  // A 1.2 Hz rhythm lies below what 3 s allow: the trial length an Fmin of
  // 1.1 Hz needs (3000 / 1.1 = 2727, so M = 4096).
  const EstimatorDiagnostics beyond = lowerEdge(1.2, 3000);
  const BandEdgeRemedy remedy = bandEdgeRemedy(beyond);
  EXPECT_EQ(remedy.lowerFmin, -1.0);
  EXPECT_NEAR(remedy.neededFmin, 1.1, 1e-12);
  EXPECT_EQ(remedy.neededTrialLength, 4096);
  EXPECT_EQ(warningText(beyond),
            "the band's largest magnitude sits in its lowest bin (3.906 Hz) and the "
            "spectrum is larger below the band, at 1.2 Hz: a slower rhythm leaks into "
            "the band's edge; no lower Fmin fits these trials: Fmin = 1.1 Hz needs "
            "trials of at least 4.096 s (4096 sampling units at 1000 Hz)");
  // Trials that fit no lower Fmin at all (the current window is the widest
  // they hold).
  EXPECT_EQ(bandEdgeRemedy(lowerEdge(2.0, 1024)).lowerFmin, -1.0);
  EXPECT_EQ(bandEdgeRemedy(lowerEdge(2.0, 1024)).neededTrialLength, 2048);

  EstimatorDiagnostics upper = lowerEdge(150.0, 3000);
  upper.bandEdge = BandEdge::kUpper;
  upper.bandPeakBin = 205;
  EXPECT_TRUE(bandEdgeRemedy(upper).canRaiseFmax);
  EXPECT_EQ(warningText(upper),
            "the band's largest magnitude sits in its highest bin (100.1 Hz) and the "
            "spectrum is larger above the band, at 150 Hz: a faster rhythm leaks into "
            "the band's edge; raise Fmax above 150 Hz (fs / 2 = 500 Hz at most)");
  upper.Fmax = 500.0f;
  EXPECT_FALSE(bandEdgeRemedy(upper).canRaiseFmax);
  EXPECT_NE(warningText(upper).find("Fmax is at fs / 2 = 500 Hz, the limit"), std::string::npos);

  EstimatorDiagnostics none = lowerEdge(2.0, 3000);
  none.bandEdge = BandEdge::kNone;
  EXPECT_FALSE(estimatorWarnings(none) & kWarnBandEdge);
}

// A neuron with a slow rhythm only (1.5 Hz, as up and down states): the band
// 4..100 Hz reads it at its lowest bin, which the diagnostics and the
// warning call a lower edge. A 20 Hz rhythm is a local peak inside the band.
TEST(OscillationScoreEstimator, DiagnosesTheAveragesSpectrumAndItsBandEdge) {
  const TrialSet slow = synthetic::sineModulatedNeuron(4, 40, 3000, 1000.0, 20.0, 1.5, 0.8);
  OscillationScoreEstimator e(1000.0f);
  e.setOptions([] {
    EstimatorOptions o;
    o.overlapCorrection = true;
    return o;
  }());
  ASSERT_EQ(run(e, slow, 3000, 4.0f, 100.0f), 0);
  const EstimatorDiagnostics& found = e.diagnostics();
  ASSERT_GE(e.score(), 0.0f);
  EXPECT_EQ(found.bandEdge, BandEdge::kLower);
  EXPECT_EQ(found.bandPeakBin, found.bandLow);
  // The largest magnitude below the band's first bin, bin 1 up.
  const float* spectrum = e.spectrum();
  int below = 1;
  for (int k = 2; k < found.bandLow; ++k)
    if (spectrum[k] > spectrum[below]) below = k;
  EXPECT_EQ(found.bandEdgeBin, below);
  EXPECT_EQ(found.bandEdgeHz, below * 1000.0 / (2 * e.halfWidth()));
  EXPECT_LT(found.bandEdgeHz, 4.0);
  EXPECT_EQ(found.bandEdgeMagnitude, spectrum[below]);
  EXPECT_GT(found.bandEdgeMagnitude, spectrum[found.bandPeakBin]);
  EXPECT_TRUE(estimatorWarnings(found) & kWarnBandEdge);
  EXPECT_NE(warningText(found).find("larger below the band"), std::string::npos);

  const TrialSet rhythmic = synthetic::sineModulatedNeuron(5, 40, 3000, 1000.0, 20.0, 20.0, 0.8);
  ASSERT_EQ(run(e, rhythmic, 3000, 4.0f, 100.0f), 0);
  const EstimatorDiagnostics& clean = e.diagnostics();
  const int m = e.halfWidth();
  EXPECT_EQ(clean.bandEdge, BandEdge::kNone);
  EXPECT_EQ(clean.bandEdgeBin, -1);
  EXPECT_TRUE(std::isnan(clean.bandEdgeHz));
  EXPECT_FALSE(estimatorWarnings(clean) & kWarnBandEdge);
  EXPECT_TRUE(clean.bandPeakIsLocal);
  // What the scorer computed: the band bins and the peak's bin give the
  // frequency.
  EXPECT_EQ(clean.bandLow, bandBin(2 * m + 1, 1000.0f, 4.0f));
  EXPECT_EQ(clean.bandHigh, bandBin(2 * m + 1, 1000.0f, 100.0f));
  EXPECT_FLOAT_EQ(e.frequency(), clean.bandPeakBin * 1000.0f / (2 * m));
  EXPECT_NEAR(e.frequency(), 20.0f, 0.5f);
  // The whole spectrum's largest magnitude above bin 0 (here the slow
  // remains of the flattened stretch, below the band).
  int largest = 1;
  for (int k = 2; k < m; ++k)
    if (e.spectrum()[k] > e.spectrum()[largest]) largest = k;
  EXPECT_EQ(clean.spectrumPeakBin, largest);
  EXPECT_EQ(clean.spectrumPeakHz, clean.spectrumPeakBin * 1000.0 / (2 * m));
  EXPECT_EQ(clean.spectrumPeakMagnitude, e.spectrum()[clean.spectrumPeakBin]);
  // The bounds as lags.
  EXPECT_EQ(clean.peakLeftSeconds, (clean.peakLeft - m) / 1000.0);
  EXPECT_EQ(clean.peakRightSeconds, (clean.peakRight - m) / 1000.0);
  EXPECT_LT(clean.peakLeftSeconds, 0.0);
  EXPECT_GT(clean.peakRightSeconds, 0.0);
  EXPECT_EQ(clean.samplingRate, 1000.0f);
  EXPECT_EQ(clean.trialLength, 3000);
  EXPECT_EQ(clean.halfWidth, m);

  // Not scored: nothing of the spectrum is described.
  TrialSet silent;
  silent.append({});
  ASSERT_EQ(run(e, silent, 3000, 4.0f, 100.0f), 0);
  EXPECT_EQ(e.diagnostics().bandPeakBin, -1);
  EXPECT_EQ(e.diagnostics().spectrumPeakBin, -1);
  EXPECT_TRUE(std::isnan(e.diagnostics().peakLeftSeconds));
  EXPECT_EQ(e.diagnostics().bandEdge, BandEdge::kNone);
}

}  // namespace
}  // namespace vantorel
