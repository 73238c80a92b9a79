#include "scoring/band_edge.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "scoring/estimator_messages.h"
#include "scoring/estimator_settings.h"
#include "scoring/oscillation_score_estimator.h"
#include "scoring/verdict.h"
#include "tests/support/estimator_state.h"
#include "tests/support/synthetic_neurons.h"

namespace vantorel {
namespace {

using testing::run;

// Spectra of 24 bins (the 0 Hz lobe in bins 0 .. 3) with the band at bins
// 10 .. 18.
TEST(FindBandEdge, FiresOnlyWhenALargerMagnitudeBeyondTheZeroLobeLeaksIn) {
  struct Case {
    const char* what;
    std::vector<float> magnitudes;
    int peak;  // the band peak, as the band search finds it
    BandEdge edge;
    int outside;
    int harmonic;
  };
  // The 0 Hz lobe and a falling tail, then the band's own bins.
  const std::vector<float> lobe = {90, 50, 9, 4};
  const auto spectrum = [&lobe](std::vector<float> rest) {
    std::vector<float> all = lobe;
    all.insert(all.end(), rest.begin(), rest.end());
    return all;
  };
  const Case cases[] = {
      {"larger below, on the first band bin: a slow peak named",
       spectrum({3, 3.2, 6, 4, 3, 2.5, 2.4, 2, 2, 1.5, 1.5, 1, 1, 1, 1, 1, 1, 1, 1, 1}),
       10, BandEdge::kLower, 6, 0},
      {"larger below, on the first band bin, no peak: the largest beyond the lobe",
       spectrum({3.5, 3.3, 3.1, 3, 2.9, 2.8, 2.7, 2.6, 2.5, 2, 1.5, 1, 1, 1, 1, 1, 1, 1, 1, 1}),
       10, BandEdge::kLower, 4, 0},
      {"only the 0 Hz lobe is larger than the first band bin",
       spectrum({1, 1, 1, 1, 1, 1, 2, 1.5, 1.2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}),
       10, BandEdge::kNone, -1, 0},
      // The misfire of a clean mid-band peak: bin 4 stands 2 % above bin 3
      // on the falling tail, larger than the band's peak.
      {"a wiggle on the falling tail is no slower rhythm",
       spectrum({4.08, 3.5, 3, 2.6, 2.2, 1.8, 1.5, 1.4, 1.5, 2.5, 3.5, 2.5, 1.5, 1.4, 1.3, 1.2, 1.1, 1, 1, 1}),
       14, BandEdge::kNone, -1, 0},
      {"a larger slow peak whose third harmonic is the band peak",
       spectrum({3, 8, 4, 2, 1.5, 1.2, 1.2, 1.1, 1, 1, 1.5, 3, 2, 1, 1, 1, 1, 1, 1, 1}),
       15, BandEdge::kLower, 5, 3},
      {"a larger slow peak, the band peak no harmonic of it",
       spectrum({3, 8, 4, 2, 1.5, 1.2, 1.2, 1.1, 1, 1, 1.5, 1.4, 1.3, 3, 1, 1, 1, 1, 1, 1}),
       17, BandEdge::kLower, 5, 0},
      {"a clean peak inside",
       spectrum({3, 2.5, 2, 1.8, 1.6, 1.5, 1.4, 2, 4, 8, 4, 2, 1.5, 1.4, 1.3, 1.2, 1.1, 1, 1, 1}),
       13, BandEdge::kNone, -1, 0},
      {"larger above the band",
       spectrum({1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 3, 4, 5, 6, 7, 8, 9, 8, 7, 6}),
       18, BandEdge::kUpper, 20, 0},
      {"the last bin, nothing larger above",
       spectrum({1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 3, 4, 5, 6, 7, 5, 4, 3, 2, 1}),
       18, BandEdge::kNone, -1, 0},
      {"a peak inside, a larger peak above",
       spectrum({1, 1, 1, 1, 1, 1, 1, 1, 5, 3, 1, 1, 1, 1, 2, 3, 7, 2, 1, 1}),
       12, BandEdge::kUpper, 20, 0},
      {"a peak inside, level above and no peak",
       spectrum({1, 1, 1, 1, 1, 1, 1, 1, 5, 3, 1, 1, 1, 1, 4, 4, 4, 4, 4, 4}),
       12, BandEdge::kNone, -1, 0},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(c.magnitudes.size(), 24u) << c.what;
    const BandEdgeFinding found = findBandEdge(c.magnitudes.data(), 24, 10, 18, c.peak);
    EXPECT_EQ(found.edge, c.edge) << c.what;
    EXPECT_EQ(found.outsideBin, c.outside) << c.what;
    EXPECT_EQ(found.harmonic, c.harmonic) << c.what;
    int outside = 99;
    EXPECT_EQ(findBandEdge(c.magnitudes.data(), 24, 10, 18, c.peak, outside), c.edge) << c.what;
    EXPECT_EQ(outside, c.outside) << c.what;
  }
  // hi beyond the spectrum is clamped as the band search clamps it: no bin
  // lies above, so no upper edge.
  const std::vector<float> rising = {9, 1, 1, 1, 1, 2, 2, 3, 4, 5, 7, 8};
  int outside = 0;
  EXPECT_EQ(findBandEdge(rising.data(), 12, 4, 14, 11, outside), BandEdge::kNone);
  // A band of one bin is a lower edge first.
  const std::vector<float> both = {0, 5, 1, 1, 2, 1, 7, 1, 1, 1, 1, 1};
  EXPECT_EQ(findBandEdge(both.data(), 12, 5, 5, 5, outside), BandEdge::kLower);
  EXPECT_EQ(outside, 4);  // bin 4, below; the 7 above is not looked at
  // Outside the spectrum, or no spectrum: none.
  EXPECT_EQ(findBandEdge(both.data(), 12, 13, 14, 13, outside), BandEdge::kNone);
  EXPECT_EQ(findBandEdge(nullptr, 12, 4, 8, 4, outside), BandEdge::kNone);
  EXPECT_EQ(outside, -1);
}

TEST(FindBandEdge, TheZeroLobeFollowsTheWindowAndSidePeaksStandOut) {
  // The Blackman window's first zero, 3 n / (n - 1) bins for n = 2h.
  EXPECT_EQ(zeroLobeLastBin(4), 3);
  EXPECT_EQ(zeroLobeLastBin(1 << 20), 3);
  EXPECT_EQ(zeroLobeLastBin(1), 6);
  EXPECT_EQ(zeroLobeLastBin(0), -1);
  const std::vector<float> m = {90, 50, 4, 5, 4, 4.08, 3, 2};
  EXPECT_TRUE(isSidePeak(m.data(), 8, 3));    // 25 % above bin 2
  EXPECT_FALSE(isSidePeak(m.data(), 8, 5));   // 2 % above bin 4
  EXPECT_FALSE(isSidePeak(m.data(), 8, 1));   // the lobe itself
  EXPECT_FALSE(isSidePeak(m.data(), 8, 4));   // no local peak
  EXPECT_FALSE(isSidePeak(nullptr, 8, 3));
  EXPECT_FALSE(isSidePeak(m.data(), 8, 8));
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

// The note of a unit with these diagnostics, its test positive or not.
std::string noteWith(const EstimatorDiagnostics& d, bool positive) {
  const std::vector<std::string> warnings = {warningText(d)};
  const std::string advice = bandEdgeAdvice(d);
  NoteFacts facts;
  facts.scored = true;
  facts.warnings = &warnings;
  facts.advice = advice.c_str();
  facts.positive = positive;
  return unitNote(facts);
}

TEST(BandEdgeWarning, NamesTheFrequencyBeyondTheEdgeAndAdvisesOnlyAPositiveTest) {
  // Trials of 3 s allow Fmin down to 1.465 Hz (M = 2048), below a 2 Hz
  // rhythm: lower Fmin.
  const EstimatorDiagnostics reachable = lowerEdge(2.0, 3000);
  EXPECT_EQ(bandEdgeRemedy(reachable).lowerFmin, smallestFittingFmin(1000.0f, 3000));
  EXPECT_TRUE(estimatorWarnings(reachable) & kWarnBandEdge);
  const std::string leaks =
      "the band's largest magnitude sits in its lowest bin (3.906 Hz) and the "
      "spectrum is larger below the band, at 2 Hz: a slower rhythm leaks into "
      "the band's edge";
  EXPECT_EQ(warningText(reachable), leaks);
  EXPECT_EQ(noteWith(reachable, true), leaks + "; lower Fmin to 1.465 Hz");
  // A test that calls the unit not rhythmic gets no band to try.
  EXPECT_EQ(noteWith(reachable, false), leaks);
  // A 1.2 Hz rhythm lies below what 3 s allow: the trial length an Fmin of
  // 1.1 Hz needs (3000 / 1.1 = 2727, so M = 4096).
  const EstimatorDiagnostics beyond = lowerEdge(1.2, 3000);
  const BandEdgeRemedy remedy = bandEdgeRemedy(beyond);
  EXPECT_EQ(remedy.lowerFmin, -1.0);
  EXPECT_NEAR(remedy.neededFmin, 1.1, 1e-12);
  EXPECT_EQ(remedy.neededTrialLength, 4096);
  EXPECT_EQ(bandEdgeAdvice(beyond),
            "no lower Fmin fits these trials: Fmin = 1.1 Hz needs "
            "trials of at least 4.096 s (4096 sampling units at 1000 Hz)");
  // Trials that fit no lower Fmin at all (the current window is the widest
  // they hold).
  EXPECT_EQ(bandEdgeRemedy(lowerEdge(2.0, 1024)).lowerFmin, -1.0);
  EXPECT_EQ(bandEdgeRemedy(lowerEdge(2.0, 1024)).neededTrialLength, 2048);

  // The band peak a harmonic of the slower peak: the note names f0 and k.
  EstimatorDiagnostics harmonic = lowerEdge(1.465, 3000);
  harmonic.bandPeakBin = 9;
  harmonic.bandEdgeHarmonic = 3;
  EXPECT_EQ(warningText(harmonic),
            "the band's largest magnitude (4.395 Hz) is harmonic 3 of a larger "
            "peak below the band, at f0 = 1.465 Hz: the band reads a slower "
            "rhythm's harmonic");

  EstimatorDiagnostics upper = lowerEdge(150.0, 3000);
  upper.bandEdge = BandEdge::kUpper;
  upper.bandPeakBin = 205;
  EXPECT_TRUE(bandEdgeRemedy(upper).canRaiseFmax);
  EXPECT_EQ(noteWith(upper, true),
            "the band's largest magnitude sits in its highest bin (100.1 Hz) and the "
            "spectrum is larger above the band, at 150 Hz: a faster rhythm leaks into "
            "the band's edge; raise Fmax above 150 Hz (fs / 2 = 500 Hz at most)");
  EXPECT_EQ(noteWith(upper, false).find("raise Fmax"), std::string::npos);
  upper.Fmax = 500.0f;
  EXPECT_FALSE(bandEdgeRemedy(upper).canRaiseFmax);
  EXPECT_EQ(bandEdgeAdvice(upper), "Fmax is at fs / 2 = 500 Hz, the limit");

  EstimatorDiagnostics none = lowerEdge(2.0, 3000);
  none.bandEdge = BandEdge::kNone;
  EXPECT_FALSE(estimatorWarnings(none) & kWarnBandEdge);
  EXPECT_EQ(bandEdgeAdvice(none), "");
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
  // The slow rhythm's own peak below the band (1.465 Hz, bin 3), not the
  // 0 Hz lobe's first bins.
  const float* spectrum = e.spectrum();
  const int below = found.bandEdgeBin;
  EXPECT_TRUE(isSidePeak(spectrum, e.halfWidth(), below));
  EXPECT_NEAR(found.bandEdgeHz, 1.5, 1000.0 / (2 * e.halfWidth()));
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

namespace vantorel {
namespace {

// Up and down states at f0 Hz (half the cycle up at 40 Hz, the rest down at
// 1 Hz), each trial at its own phase, 1 kHz stamps from the trial's start.
TrialSet upDownStates(std::uint64_t seed, int trials, int length, double f0) {
  synthetic::Lcg rng(seed);
  TrialSet set;
  for (int i = 0; i < trials; ++i) {
    const double phase = rng.next();
    std::vector<int> train;
    for (int t = 0; t < length; ++t) {
      const double cycle = std::fmod(f0 * t / 1000.0 + phase, 1.0);
      const double p = (cycle < 0.5 ? 40.0 : 1.0) / 1000.0;
      if (rng.next() < p) train.push_back(t);
    }
    set.append(train);
  }
  return set;
}

// Up/down states at 1.46 Hz read through 4-100 Hz: the band's largest
// magnitude is the slow rhythm's harmonic just inside the band, where the
// band's first-bin rule does not look. Both forms call it a lower edge
// (the verdict `slower than the band`) and name the slow peak and k.
TEST(OscillationScoreEstimator, AHarmonicOfSlowStatesIsALowerEdge) {
  const TrialSet states = upDownStates(3, 30, 3000, 1.46);
  for (const bool robust : {false, true}) {
    OscillationScoreEstimator e(1000.0f);
    EstimatorOptions options;
    options.overlapCorrection = robust;
    if (robust) {
      options.plateau = PlateauRule::kBeyondBounds;
      options.window = WindowRule::kTrials;
    }
    e.setOptions(options);
    ASSERT_EQ(run(e, states, 3000, 4.0f, 100.0f), 0);
    const EstimatorDiagnostics& found = e.diagnostics();
    ASSERT_GE(e.score(), 0.0f);
    EXPECT_GT(found.bandPeakBin, found.bandLow) << robust;
    EXPECT_LT(found.bandPeakBin, found.bandLow + 4) << robust;
    EXPECT_EQ(found.bandEdge, BandEdge::kLower) << robust;
    EXPECT_GE(found.bandEdgeHarmonic, 2) << robust;
    EXPECT_LE(std::abs(found.bandPeakBin - found.bandEdgeHarmonic * found.bandEdgeBin), 1);
    EXPECT_LT(found.bandEdgeHz, 1.6) << robust;
    EXPECT_EQ(verdictOf(false, true, true, 0.01, found.bandEdge), Verdict::kSlowerThanBand);
    EXPECT_NE(bandEdgeNote(found).find("is harmonic"), std::string::npos);
    // The robust form's window (M = 2880) resolves the slow states' own
    // frequency and names the third harmonic; the band's window (M = 1024)
    // cannot part 1.46 Hz from the 0 Hz lobe.
    if (robust) {
      EXPECT_EQ(e.halfWidth(), 2880);
      EXPECT_EQ(found.bandEdgeHarmonic, 3);
      EXPECT_NEAR(found.bandEdgeHz, 1.46, 0.2);
    }
  }
}

}  // namespace
}  // namespace vantorel
