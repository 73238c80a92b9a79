#include "scoring/oscillation_score_estimator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "scoring/correlogram_scorer.h"
#include "scoring/estimator_messages.h"
#include "scoring/estimator_settings.h"
#include "scoring/spike_correlogram.h"
#include "tests/support/bits.h"
#include "tests/support/estimator_state.h"
#include "tests/support/synthetic_neurons.h"

namespace vantorel {
namespace {

using testing::isEmpty;
using testing::run;

TrialSet oneSpikeTrials(int trials) {
  TrialSet set;
  for (int i = 0; i < trials; ++i) set.append({i * 5000 + 100});
  return set;
}

TEST(OscillationScoreEstimator, RateThatIsNotPositiveBecomesTheDefault) {
  for (float fs : {0.0f, -30.0f, std::numeric_limits<float>::quiet_NaN()})
    EXPECT_EQ(OscillationScoreEstimator(fs).samplingRate(), 1000.0f);
  EXPECT_EQ(OscillationScoreEstimator(30000.0f).samplingRate(), 30000.0f);
}

TEST(OscillationScoreEstimator, HalfWidthIsTheSmallestPowerOfTwoNotBelowX) {
  struct Case {
    float fs, fmin;
    int m;
  };
  const Case cases[] = {
      {1000.0f, 4.0f, 1024},  // X = 750
      {1000.0f, 30.0f, 256},  // X = fs/4 = 250
      {1000.0f, 12.0f, 256},  // tie: fs/4
      {1000.0f, 1.0f, 4096},  // X = 3000
      {1024.0f, 20.0f, 256},  // X = 256 itself
      {4096.0f, 12.0f, 1024}, // X = 1024 itself, on the tie
      {32.0f, 15.0f, 8},      // X = 8
  };
  const TrialSet set = oneSpikeTrials(2);
  for (const Case& c : cases) {
    OscillationScoreEstimator e(c.fs);
    ASSERT_EQ(run(e, set, 5000, c.fmin, c.fs / 2), 0) << c.fs << " " << c.fmin;
    EXPECT_EQ(e.halfWidth(), c.m) << c.fs << " " << c.fmin;
  }
}

TEST(OscillationScoreEstimator, RefusalsLeaveTheEstimatorEmpty) {
  const TrialSet set = oneSpikeTrials(2);
  struct Case {
    const char* what;
    float fs, fmin, fmax;
    int length;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Case cases[] = {
      {"Fmin zero", 1000.0f, 0.0f, 100.0f, 5000},
      {"empty band", 1000.0f, 50.0f, 50.0f, 5000},
      {"Fmax above half the rate", 1000.0f, 4.0f, 501.0f, 5000},
      {"NaN edge", 1000.0f, 4.0f, nan, 5000},
      {"trial shorter than the lag window", 1000.0f, 4.0f, 100.0f, 1023},
      {"window beyond the resource limit", 1.0e9f, 0.01f, 100.0f, 2000000000},
      {"denormal Fmin", 1000.0f, 1.0e-44f, 100.0f, 2000000000},
  };
  for (const Case& c : cases) {
    OscillationScoreEstimator e(c.fs);
    // Results of an earlier compute must not survive the refusal.
    if (c.fs == 1000.0f) {
      ASSERT_EQ(run(e, set, 5000, 10.0f, 100.0f), 0);
    }
    EXPECT_EQ(run(e, set, c.length, c.fmin, c.fmax), -1) << c.what;
    EXPECT_TRUE(isEmpty(e)) << c.what;
  }
  // Fmax may equal half the rate, and a trial may be exactly M long.
  OscillationScoreEstimator e(1000.0f);
  EXPECT_EQ(run(e, set, 1024, 4.0f, 500.0f), 0);
}

TEST(OscillationScoreEstimator, ArgumentTestLeavesEarlierResultsReadable) {
  const TrialSet set = synthetic::sineModulatedNeuron(5, 4, 3000, 1000.0, 30.0, 20.0, 0.8);
  OscillationScoreEstimator e(1000.0f);
  ASSERT_EQ(run(e, set, 3000, 5.0f, 100.0f), 0);
  const float score = e.score();
  const float* averaged = e.averagedCorrelogram();
  EXPECT_EQ(e.compute(set.trains(), set.counts(), 0, 3000, 5.0f, 100.0f), -1);
  EXPECT_EQ(e.compute(set.trains(), set.counts(), 4, 0, 5.0f, 100.0f), -1);
  EXPECT_EQ(e.compute(nullptr, set.counts(), 4, 3000, 5.0f, 100.0f), -1);
  EXPECT_EQ(e.compute(set.trains(), nullptr, 4, 3000, 5.0f, 100.0f), -1);
  EXPECT_EQ(e.score(), score);
  EXPECT_EQ(e.averagedCorrelogram(), averaged);
}

// Each refusal of compute says why, with the numbers a user acts on.
TEST(OscillationScoreEstimator, RefusalsCarryTheirReason) {
  const TrialSet set = synthetic::sineModulatedNeuron(5, 4, 3000, 1000.0, 30.0, 20.0, 0.8);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* what;
    float fs;
    int trials;
    int length;
    float fmin, fmax;
    bool missing;
    EstimatorError error;
    const char* message;
  };
  const Case cases[] = {
      {"no trials", 1000.0f, 0, 3000, 5.0f, 100.0f, false, EstimatorError::kNoTrials,
       "There are no trials to score."},
      {"zero length", 1000.0f, 4, 0, 5.0f, 100.0f, false,
       EstimatorError::kTrialLengthNotPositive,
       "The trial length of 0 sampling units is not positive."},
      {"missing arrays", 1000.0f, 4, 3000, 5.0f, 100.0f, true,
       EstimatorError::kMissingArrays,
       "The trial set lacks its time-stamp or its count array."},
      {"above Nyquist", 1000.0f, 4, 3000, 5.0f, 501.0f, false,
       EstimatorError::kBandRefused,
       "The band Fmin = 5 Hz, Fmax = 501 Hz is refused: it needs 0 < Fmin < "
       "Fmax <= fs / 2 = 500 Hz."},
      {"NaN and a float that is not short", 30000.0f, 4, 3000, nan, 100.1f, false,
       EstimatorError::kBandRefused,
       "The band Fmin = nan Hz, Fmax = 100.1 Hz is refused: it needs 0 < Fmin < "
       "Fmax <= fs / 2 = 15000 Hz."},
      {"window too wide", 1000.0f, 4, 3000, 0.001f, 100.0f, false,
       EstimatorError::kWindowTooWide,
       "Fmin = 0.001 Hz needs a correlogram window wider than 1048576 sampling "
       "units a side at 1000 Hz: raise Fmin to at least 0.002862 Hz."},
      {"short trial", 30000.0f, 4, 30000, 4.0f, 100.0f, false,
       EstimatorError::kTrialShorterThanWindow,
       "The trial length of 30000 sampling units (1 s) is shorter than the "
       "correlogram window of 32768 sampling units (1.092 s) that Fmin = 4 Hz "
       "needs at 30000 Hz: use trials of at least 32768 sampling units, or "
       "raise Fmin to at least 5.494 Hz."},
      {"no band fits", 1000.0f, 4, 255, 4.0f, 100.0f, false,
       EstimatorError::kTrialShorterThanWindow,
       "The trial length of 255 sampling units (0.255 s) is shorter than the "
       "correlogram window of 1024 sampling units (1.024 s) that Fmin = 4 Hz "
       "needs at 1000 Hz: no Fmin fits trials this short; use trials of at "
       "least 256 sampling units."},
  };
  char buffer[512];
  for (const Case& c : cases) {
    OscillationScoreEstimator e(c.fs);
    EXPECT_EQ(e.compute(c.missing ? nullptr : set.trains(), set.counts(),
                        c.trials, c.length, c.fmin, c.fmax),
              -1)
        << c.what;
    EXPECT_EQ(e.failure().error, c.error) << c.what;
    EXPECT_STREQ(estimatorMessage(e.failure(), buffer, sizeof buffer), c.message) << c.what;
    EXPECT_TRUE(isEmpty(e)) << c.what;
  }
  // Success clears the reason; a short buffer gets the text cut.
  OscillationScoreEstimator e(1000.0f);
  ASSERT_EQ(e.compute(set.trains(), set.counts(), 4, 200, 5.0f, 100.0f), -1);
  ASSERT_EQ(run(e, set, 3000, 5.0f, 100.0f), 0);
  EXPECT_EQ(e.failure().error, EstimatorError::kNone);
  EXPECT_STREQ(estimatorMessage(e.failure(), buffer, sizeof buffer), "");
  EstimatorFailure band;
  band.error = EstimatorError::kBandRefused;
  char small[9];
  EXPECT_STREQ(estimatorMessage(band, small, sizeof small), "The band");
}

// The Fmin that a message suggests is accepted, and is not far above the
// smallest one that fits: a user who types it gets a result.
TEST(OscillationScoreEstimator, SuggestedFminFitsTheTrial) {
  for (float fs : {1000.0f, 1024.0f, 20000.0f, 30000.0f, 44100.0f}) {
    for (int length : {300, 1023, 2000, 5000, 65535, 90000, 1 << 20}) {
      const double fmin = smallestFittingFmin(fs, length);
      if (fmin < 0.0) {
        EXPECT_GT(shortestTrialLength(fs), length) << fs << " " << length;
        continue;
      }
      int m = 0;
      ASSERT_EQ(halfWidthFor(fs, static_cast<float>(fmin), m), 0);
      EXPECT_LE(m, length) << fs << " " << length;
      // One step of the fourth digit lower no longer fits, unless the
      // window is already the one of fs / 4.
      const double lower = fmin * (1.0 - 2e-3);
      if (halfWidthFor(fs, static_cast<float>(lower), m) == 0 &&
          m != shortestTrialLength(fs)) {
        EXPECT_GT(m, length) << fs << " " << length;
      }
    }
  }
}

// The finite trials give the average a triangular envelope; with many
// trials of a window-sized length its noise is gone and the central peak's
// removal runs to the window's edges. That must be flagged; a strongly
// rhythmic neuron at a high rate with trials of a few seconds must not be.
TEST(OscillationScoreEstimator, WarnsWhenThePeakRemovalCoversTheWindow) {
  const TrialSet gamma = synthetic::sineModulatedNeuron(3, 600, 3000, 1000.0, 20.0, 42.0, 0.8);
  OscillationScoreEstimator flattened(1000.0f);
  ASSERT_EQ(run(flattened, gamma, 3000, 4.0f, 100.0f), 0);
  const EstimatorDiagnostics& found = flattened.diagnostics();
  EXPECT_GT(found.flattenedFraction, kEnvelopeWarningFraction);
  EXPECT_EQ(found.peakRight - found.peakLeft + 1,
            static_cast<int>(std::lround(found.flattenedFraction * flattened.binCount())));
  EXPECT_TRUE(estimatorWarnings(found) & kWarnEnvelopeFlattened);
  char line[256];
  const std::string text =
      estimatorWarningMessage(kWarnEnvelopeFlattened, found, line, sizeof line);
  EXPECT_EQ(text.rfind("the central peak's removal covered 9", 0), 0u) << text;

  synthetic::PhaseLockedNeuron neuron;
  neuron.rhythmHz = 20.0;
  const TrialSet rhythmic = synthetic::phaseLockedTrials(neuron, 30000.0, 2.0, 30, 5);
  OscillationScoreEstimator clear(30000.0f);
  ASSERT_EQ(run(clear, rhythmic, 60000, 5.0f, 100.0f), 0);
  EXPECT_LT(clear.diagnostics().flattenedFraction, 0.05);
  EXPECT_EQ(estimatorWarnings(clear.diagnostics()) & kWarnEnvelopeFlattened, 0u);
  EXPECT_NEAR(clear.frequency(), 20.0f, 1.0f);
}

// The list front ends iterate holds every warning the core can raise, each
// a bit of its own with a text.
TEST(OscillationScoreEstimator, TheWarningListHoldsEveryWarning) {
  EstimatorDiagnostics everything;
  everything.flattenedFraction = 1.0;
  everything.spikeTotal = 0;
  everything.bandEdge = BandEdge::kLower;
  everything.stampsPastEnd = 1;
  everything.peakRemainsRatio = 10.0;
  everything.trialPhaseLocking = 40.0;
  everything.lockingTrials = 40;
  unsigned listed = 0;
  char line[256];
  for (unsigned flag : kAllEstimatorWarnings) {
    EXPECT_EQ(flag & (flag - 1), 0u) << flag;
    EXPECT_EQ(listed & flag, 0u) << flag;
    listed |= flag;
    EXPECT_STRNE(estimatorWarningMessage(flag, everything, line, sizeof line), "") << flag;
  }
  EXPECT_EQ(estimatorWarnings(everything), listed);
}

TEST(OscillationScoreEstimator, DiagnosticsCountTheTrials) {
  TrialSet set;
  set.append({100, 105, 130, 900});
  set.append({});
  set.append({4100});
  OscillationScoreEstimator e(1000.0f);
  ASSERT_EQ(run(e, set, 5000, 5.0f, 100.0f), 0);
  const EstimatorDiagnostics& found = e.diagnostics();
  EXPECT_EQ(found.spikeTotal, 5);
  EXPECT_EQ(found.emptyTrials, 1);
  EXPECT_EQ(found.qualifyingTrials, 2);
  ASSERT_EQ(found.trialScores.size(), 3u);
  EXPECT_EQ(found.trialScores[1], kUnsetValue);
  EXPECT_EQ(found.unscorableTrials,
            (found.trialScores[0] < 0.0f ? 1 : 0) + (found.trialScores[2] < 0.0f ? 1 : 0));
  // Five spikes: too few, said with the count.
  EXPECT_TRUE(estimatorWarnings(found) & kWarnFewSpikes);
  char line[256];
  EXPECT_STREQ(estimatorWarningMessage(kWarnFewSpikes, found, line, sizeof line),
               "only 5 spikes in 3 trials: too few to score reliably; record more trials");
  // Nothing to score: the reason says so, and a reset forgets it all.
  TrialSet silent;
  silent.append({});
  ASSERT_EQ(run(e, silent, 5000, 5.0f, 100.0f), 0);
  EXPECT_EQ(e.diagnostics().averageError, ScorerError::kNoSpikes);
  EXPECT_EQ(e.diagnostics().peakLeft, -1);
  e.reset();
  EXPECT_TRUE(e.diagnostics().trialScores.empty());
  EXPECT_EQ(e.diagnostics().averageError, ScorerError::kNone);
  // Enough spikes: no such warning.
  const TrialSet many = synthetic::sineModulatedNeuron(5, 4, 3000, 1000.0, 30.0, 20.0, 0.8);
  ASSERT_EQ(run(e, many, 3000, 5.0f, 100.0f), 0);
  EXPECT_GE(e.diagnostics().spikeTotal, kFewSpikesWarningCount);
  EXPECT_FALSE(estimatorWarnings(e.diagnostics()) & kWarnFewSpikes);
}

// The overlap correction removes the trials' triangular envelope: the
// neuron whose plain score collapses onto the envelope keeps its rhythm, and
// without the option nothing changes.
TEST(OscillationScoreEstimator, OverlapCorrectionKeepsTheRhythmAsTrialsAreAdded) {
  for (int trials : {20, 100, 600}) {
    const TrialSet gamma =
        synthetic::sineModulatedNeuron(3, trials, 3000, 1000.0, 20.0, 42.0, 0.8);
    OscillationScoreEstimator corrected(1000.0f);
    EstimatorOptions options;
    options.overlapCorrection = true;
    ASSERT_EQ(corrected.setOptions(options), 0);
    ASSERT_EQ(run(corrected, gamma, 3000, 4.0f, 100.0f), 0);
    EXPECT_NEAR(corrected.frequency(), 42.0f, 1.0f) << trials;
    EXPECT_TRUE(corrected.diagnostics().overlapCorrected);
    EXPECT_LT(corrected.diagnostics().flattenedFraction, kEnvelopeWarningFraction) << trials;
    // Spread over threads, the same bits.
    OscillationScoreEstimator threaded(1000.0f);
    options.threadCount = 4;
    ASSERT_EQ(threaded.setOptions(options), 0);
    options.threadCount = 1;
    ASSERT_EQ(run(threaded, gamma, 3000, 4.0f, 100.0f), 0);
    EXPECT_EQ(std::memcmp(threaded.averagedCorrelogram(), corrected.averagedCorrelogram(),
                          sizeof(float) * static_cast<std::size_t>(corrected.binCount())),
              0);
    EXPECT_EQ(threaded.score(), corrected.score());
    EXPECT_EQ(threaded.confidence(), corrected.confidence());
    if (trials == 600) {
      // The plain form reads the envelope here (its own test above).
      OscillationScoreEstimator plain(1000.0f);
      ASSERT_EQ(run(plain, gamma, 3000, 4.0f, 100.0f), 0);
      EXPECT_GT(plain.diagnostics().flattenedFraction, kEnvelopeWarningFraction);
      EXPECT_GT(corrected.score(), 100.0f * plain.score());
    }
  }
}

// Each trial's bin k is multiplied by L / (L - |k - M|) (in double, one
// rounding) before it enters the average; the lag-0 bin, whose factor is 1,
// keeps its bits. One trial makes its average that trial's bins as a rate.
TEST(OscillationScoreEstimator, OverlapCorrectionDividesByTheEnvelope) {
  const TrialSet set = synthetic::sineModulatedNeuron(8, 1, 1100, 1000.0, 40.0, 20.0, 0.5);
  OscillationScoreEstimator plain(1000.0f), corrected(1000.0f);
  EstimatorOptions options;
  options.overlapCorrection = true;
  ASSERT_EQ(corrected.setOptions(options), 0);
  // M = 1024 in trials of 1100 samples: the envelope falls to 76 / 1100.
  ASSERT_EQ(run(plain, set, 1100, 4.0f, 100.0f), 0);
  ASSERT_EQ(run(corrected, set, 1100, 4.0f, 100.0f), 0);
  const int m = plain.halfWidth();
  ASSERT_EQ(m, 1024);
  int error = 0;
  SpikeCorrelogram counts(m, 1100, error);
  ASSERT_EQ(error, 0);
  counts.accumulate(set.trains()[0], set.counts()[0], set.trains()[0], set.counts()[0], 0);
  const double seconds = 1.1;
  int lifted = 0;
  for (int k = 0; k < 2 * m + 1; ++k) {
    const double lag = std::fabs(static_cast<double>(k - m));
    const float trial =
        static_cast<float>(static_cast<double>(counts.bins()[k]) * (1100.0 / (1100.0 - lag)));
    ASSERT_EQ(corrected.averagedCorrelogram()[k],
              static_cast<float>(static_cast<double>(trial) / seconds))
        << k;
    if (corrected.averagedCorrelogram()[k] > plain.averagedCorrelogram()[k]) ++lifted;
  }
  EXPECT_GT(lifted, 100);
  EXPECT_EQ(corrected.averagedCorrelogram()[m], plain.averagedCorrelogram()[m]);
  EXPECT_FALSE(plain.diagnostics().overlapCorrected);
}

TEST(ComputeConfidence, KnownScoreSets) {
  struct Case {
    std::vector<float> scores;
    double variation, confidence;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Case cases[] = {
      {{2, 4}, std::sqrt(2.0) / 3, 1 / (1 + std::sqrt(2.0) / 3)},          // about 0.68
      {{3, -1}, std::sqrt(2.0), 1 / (1 + std::sqrt(2.0))},                 // about 0.41
      {{1, 2, 3, -1}, std::sqrt(5.0 / 3) / 1.5, 1 / (1 + std::sqrt(5.0 / 3) / 1.5)},  // 0.54
      {{3, nan}, std::sqrt(2.0), 1 / (1 + std::sqrt(2.0))},                // NaN is invalid too
      {{2, 2, 2}, 0.0, 1.0},
  };
  for (const Case& c : cases) {
    float variation = kInitialVariation, confidence = 0.0f;
    computeConfidence(c.scores.data(), static_cast<int>(c.scores.size()), variation, confidence);
    EXPECT_EQ(variation, static_cast<float>(c.variation));
    EXPECT_EQ(confidence, static_cast<float>(c.confidence));
  }
  EXPECT_NEAR(1 / (1 + std::sqrt(2.0) / 3), 0.68, 0.005);
  EXPECT_NEAR(1 / (1 + std::sqrt(5.0 / 3) / 1.5), 0.54, 0.005);
  // A zero mean or a single trial leaves the empty values.
  for (const std::vector<float>& scores :
       {std::vector<float>{-1, -1, -1}, std::vector<float>{0, 0}, std::vector<float>{5}}) {
    float variation = kInitialVariation, confidence = 0.0f;
    computeConfidence(scores.data(), static_cast<int>(scores.size()), variation, confidence);
    EXPECT_EQ(variation, kInitialVariation);
    EXPECT_EQ(confidence, 0.0f);
  }
}

TEST(OscillationScoreEstimator, AverageIsTheRateOverQualifyingTrials) {
  // Two trials with spikes, one without: the average sums the two and
  // divides by their 2 x 2000 units at 1 kHz, 4 seconds.
  TrialSet set;
  set.append({100, 105, 130, 900});
  set.append({});
  set.append({4100, 4120, 4121, 4900, 4950});
  OscillationScoreEstimator e(1000.0f);
  ASSERT_EQ(run(e, set, 2000, 30.0f, 100.0f), 0);
  const int m = e.halfWidth();
  ASSERT_EQ(m, 256);
  int error = 0;
  SpikeCorrelogram c(m, 2000, error);
  std::vector<float> sum(static_cast<size_t>(2 * m + 1), 0.0f);
  for (int i : {0, 2}) {
    c.accumulate(set.trains()[i], set.counts()[i], set.trains()[i], set.counts()[i], 0);
    for (int k = 0; k <= 2 * m; ++k) sum[k] += c.bins()[k];
  }
  for (int k = 0; k <= 2 * m; ++k)
    ASSERT_EQ(e.averagedCorrelogram()[k], static_cast<float>(double(sum[k]) / 4.0)) << k;
  EXPECT_EQ(e.averagedCorrelogram()[m], 9.0f / 4.0f);

  // The average is scored, and its arrays are copies of the scorer's.
  CorrelogramScorer scorer(1000.0f);
  const float score = scorer.compute(e.averagedCorrelogram(), 2 * m + 1, 30.0f, 100.0f);
  EXPECT_EQ(e.score(), score);
  EXPECT_EQ(e.frequency(), scorer.frequency());
  ASSERT_NE(e.spectrum(), nullptr);
  ASSERT_NE(e.flattenedCorrelogram(), nullptr);
  for (int k = 0; k < m; ++k) ASSERT_EQ(e.spectrum()[k], scorer.spectrum()[k]);
  for (int k = 0; k <= 2 * m; ++k) ASSERT_EQ(e.flattenedCorrelogram()[k], scorer.flattened()[k]);
}

TEST(OscillationScoreEstimator, TrialsWithoutSpikesCountAsZeroScores) {
  // One scorable trial and one without spikes: the mean is half the trial's
  // score, so the confidence is that of the scores {s, 0}.
  const TrialSet rhythmic = synthetic::sineModulatedNeuron(9, 1, 3000, 1000.0, 40.0, 20.0, 0.9);
  TrialSet set;
  set.append(synthetic::trialOf(rhythmic, 0));
  set.append({});
  OscillationScoreEstimator single(1000.0f);
  ASSERT_EQ(run(single, rhythmic, 3000, 5.0f, 100.0f), 0);
  EXPECT_EQ(single.confidence(), 0.0f);  // one trial
  EXPECT_EQ(single.variation(), kInitialVariation);

  CorrelogramScorer scorer(1000.0f);
  int error = 0;
  SpikeCorrelogram c(1024, 3000, error);
  c.accumulate(set.trains()[0], set.counts()[0], set.trains()[0], set.counts()[0], 0);
  const float trialScore = scorer.compute(c.bins(), 2049, 5.0f, 100.0f);
  ASSERT_GT(trialScore, 0.0f);
  const float scores[2] = {trialScore, -1.0f};
  float variation = kInitialVariation, confidence = 0.0f;
  computeConfidence(scores, 2, variation, confidence);

  OscillationScoreEstimator e(1000.0f);
  ASSERT_EQ(run(e, set, 3000, 5.0f, 100.0f), 0);
  EXPECT_EQ(e.confidence(), confidence);
  EXPECT_EQ(e.variation(), variation);
  // The empty trial does not enter the average: the same average as alone.
  EXPECT_EQ(e.score(), single.score());
}

TEST(OscillationScoreEstimator, NoQualifyingTrialStillSucceedsWithoutScore) {
  TrialSet set;
  set.append({});
  set.append({});
  OscillationScoreEstimator e(1000.0f);
  ASSERT_EQ(run(e, set, 3000, 5.0f, 100.0f), 0);
  EXPECT_EQ(e.score(), -1.0f);
  EXPECT_EQ(e.frequency(), -1.0f);
  EXPECT_EQ(e.confidence(), 0.0f);
  EXPECT_EQ(e.flattenedCorrelogram(), nullptr);
  EXPECT_EQ(e.spectrum(), nullptr);
  ASSERT_NE(e.averagedCorrelogram(), nullptr);
  for (int k = 0; k <= 2 * e.halfWidth(); ++k) ASSERT_EQ(e.averagedCorrelogram()[k], 0.0f);
}

TEST(OscillationScoreEstimator, RecomputeEqualsFreshAndResetIsIdempotent) {
  const TrialSet first = synthetic::sineModulatedNeuron(1, 6, 3000, 1000.0, 25.0, 10.0, 0.7);
  const TrialSet second = synthetic::sineModulatedNeuron(2, 5, 3000, 1000.0, 35.0, 30.0, 0.9);
  OscillationScoreEstimator reused(1000.0f), fresh(1000.0f);
  ASSERT_EQ(run(reused, first, 3000, 4.0f, 100.0f), 0);
  ASSERT_EQ(run(reused, second, 3000, 12.0f, 80.0f), 0);
  ASSERT_EQ(run(fresh, second, 3000, 12.0f, 80.0f), 0);
  EXPECT_EQ(reused.score(), fresh.score());
  EXPECT_EQ(reused.confidence(), fresh.confidence());
  EXPECT_EQ(reused.frequency(), fresh.frequency());
  ASSERT_EQ(reused.halfWidth(), fresh.halfWidth());
  const int n = 2 * fresh.halfWidth() + 1;
  EXPECT_EQ(std::vector<float>(reused.averagedCorrelogram(), reused.averagedCorrelogram() + n),
            std::vector<float>(fresh.averagedCorrelogram(), fresh.averagedCorrelogram() + n));
  EXPECT_EQ(std::vector<float>(reused.spectrum(), reused.spectrum() + n / 2),
            std::vector<float>(fresh.spectrum(), fresh.spectrum() + n / 2));
  EXPECT_EQ(reused.reset(), 0);
  EXPECT_EQ(reused.reset(), 0);
  EXPECT_TRUE(isEmpty(reused));
}

TEST(OscillationScoreEstimator, RecoversTheRhythmOfAModulatedNeuron) {
  // 20 trials of 3 s at 1 kHz, firing at 30 Hz on average, modulated at 20 Hz.
  const TrialSet modulated = synthetic::sineModulatedNeuron(2024, 20, 3000, 1000.0, 30.0, 20.0, 0.8);
  const TrialSet flat = synthetic::sineModulatedNeuron(2024, 20, 3000, 1000.0, 30.0, 20.0, 0.0);
  OscillationScoreEstimator rhythmic(1000.0f), poisson(1000.0f);
  ASSERT_EQ(run(rhythmic, modulated, 3000, 5.0f, 100.0f), 0);
  ASSERT_EQ(run(poisson, flat, 3000, 5.0f, 100.0f), 0);
  const float binHz = 1000.0f / (2.0f * static_cast<float>(rhythmic.halfWidth()));
  EXPECT_NEAR(rhythmic.frequency(), 20.0f, binHz);
  EXPECT_GT(rhythmic.score(), 2.0f * poisson.score());
  EXPECT_GT(rhythmic.confidence(), 0.0f);
  EXPECT_LE(rhythmic.confidence(), 1.0f);
}

}  // namespace
}  // namespace vantorel

namespace vantorel {
namespace {

namespace progress {

// Records each question and answers no once `stopAt` trials are done
// (never, for -1).
struct Recorder {
  std::int64_t stopAt = -1;
  std::vector<std::int64_t> done;
  std::vector<std::int64_t> totals;
};

bool record(void* context, std::int64_t done, std::int64_t total) {
  Recorder& r = *static_cast<Recorder*>(context);
  r.done.push_back(done);
  r.totals.push_back(total);
  return done != r.stopAt;
}

// Records the question and answers no.
bool refuse(void* context, std::int64_t done, std::int64_t total) {
  record(context, done, total);
  return false;
}

}  // namespace progress

TEST(OscillationScoreEstimator, ProgressHookIsAskedBeforeEachTrialAndCanStop) {
  const TrialSet set = synthetic::sineModulatedNeuron(7, 6, 3000, 1000.0, 25.0, 10.0, 0.7);
  OscillationScoreEstimator plain(1000.0f);
  ASSERT_EQ(run(plain, set, 3000, 4.0f, 100.0f), 0);

  // {trial at which the hook says stop (-1: never), questions expected}
  const int cases[][2] = {{-1, 6}, {0, 1}, {3, 4}, {5, 6}};
  for (const auto& c : cases) {
    progress::Recorder recorder;
    recorder.stopAt = c[0];
    OscillationScoreEstimator hooked(1000.0f);
    hooked.setProgress({progress::record, &recorder});
    const Status status = run(hooked, set, 3000, 4.0f, 100.0f);
    ASSERT_EQ(recorder.done.size(), static_cast<std::size_t>(c[1])) << c[0];
    for (int i = 0; i < c[1]; ++i) {
      EXPECT_EQ(recorder.done[i], i);
      EXPECT_EQ(recorder.totals[i], 6);
    }
    if (c[0] < 0) {
      ASSERT_EQ(status, 0);
      EXPECT_TRUE(testing::sameBits(hooked.score(), plain.score()));
      EXPECT_TRUE(testing::sameBits(hooked.confidence(), plain.confidence()));
      const int n = 2 * plain.halfWidth() + 1;
      EXPECT_EQ(std::vector<float>(hooked.averagedCorrelogram(), hooked.averagedCorrelogram() + n),
                std::vector<float>(plain.averagedCorrelogram(), plain.averagedCorrelogram() + n));
    } else {
      EXPECT_EQ(status, -1) << c[0];
      EXPECT_EQ(hooked.failure().error, EstimatorError::kStopped);
      EXPECT_TRUE(isEmpty(hooked));
      char text[128];
      EXPECT_STREQ(estimatorMessage(hooked.failure(), text, sizeof text),
                   "The computation was stopped.");
    }
  }
}

// With helper threads and in the average-only mode the hook is asked on
// the calling thread too; a "no" stops the compute, and a hook that always
// says yes leaves the results' bits as they are.
TEST(OscillationScoreEstimator, ProgressHookStopsThreadedAndAverageOnlyComputes) {
  const TrialSet set = synthetic::sineModulatedNeuron(8, 40, 3000, 1000.0, 25.0, 10.0, 0.7);
  for (int threads : {1, 4}) {
    for (bool scoreTrials : {true, false}) {
      EstimatorOptions options;
      options.threadCount = threads;
      options.scoreTrials = scoreTrials;
      OscillationScoreEstimator plain(1000.0f);
      ASSERT_EQ(plain.setOptions(options), 0);
      ASSERT_EQ(run(plain, set, 3000, 4.0f, 100.0f), 0);
      // The helpers may have taken trials before the calling thread first
      // asks, so the stopping hook says no to every question.
      for (bool stop : {false, true}) {
        progress::Recorder recorder;
        OscillationScoreEstimator hooked(1000.0f);
        ASSERT_EQ(hooked.setOptions(options), 0);
        hooked.setProgress({stop ? progress::refuse : progress::record, &recorder});
        const Status status = run(hooked, set, 3000, 4.0f, 100.0f);
        EXPECT_FALSE(recorder.done.empty());
        if (!stop) {
          ASSERT_EQ(status, 0);
          EXPECT_TRUE(testing::sameBits(hooked.score(), plain.score()));
          EXPECT_TRUE(testing::sameBits(hooked.confidence(), plain.confidence()));
          EXPECT_TRUE(testing::sameBits(hooked.diagnostics().trialScores,
                                        plain.diagnostics().trialScores));
        } else {
          EXPECT_EQ(status, -1);
          EXPECT_EQ(hooked.failure().error, EstimatorError::kStopped);
          EXPECT_TRUE(isEmpty(hooked));
        }
      }
    }
  }
}

// A dense trial: `spikes` stamps spread evenly over 3000 samples.
std::vector<int> denseTrial(int spikes) {
  std::vector<int> t(static_cast<std::size_t>(spikes));
  for (int i = 0; i < spikes; ++i) t[static_cast<std::size_t>(i)] = static_cast<int>(i * 3000LL / spikes);
  return t;
}

// Within one dense trial counted pair by pair the hook is asked again and
// again (with the trials done so far), and its "no" there stops the
// compute; the cheaper route by the estimate counts the same trial with
// fewer questions, since it has less work to do.
TEST(OscillationScoreEstimator, ProgressHookIsAskedWithinADenseTrial) {
  TrialSet set;
  set.append(denseTrial(20000));
  // About 20000 * 6.7 * 1024 targets read, in units of kWorkBetweenChecks.
  const std::int64_t least = 20000LL * 6 * 1024 / kWorkBetweenChecks;
  for (bool scoreTrials : {true, false}) {
    std::size_t pairQuestions = 0;
    for (CountingRoute route : {CountingRoute::kPairs, CountingRoute::kChoose}) {
      EstimatorOptions options;
      options.scoreTrials = scoreTrials;
      options.countingRoute = route;
      progress::Recorder recorder;
      OscillationScoreEstimator hooked(1000.0f);
      ASSERT_EQ(hooked.setOptions(options), 0);
      hooked.setProgress({progress::record, &recorder});
      ASSERT_EQ(run(hooked, set, 3000, 4.0f, 100.0f), 0);
      for (std::int64_t done : recorder.done) EXPECT_EQ(done, 0);
      if (route == CountingRoute::kPairs) {
        EXPECT_GE(static_cast<std::int64_t>(recorder.done.size()), 1 + least);
        pairQuestions = recorder.done.size();
      } else {
        EXPECT_LT(recorder.done.size(), pairQuestions);
      }
    }
    // A "no" at the third question, inside the trial.
    EstimatorOptions options;
    options.scoreTrials = scoreTrials;
    options.countingRoute = CountingRoute::kPairs;
    progress::Recorder recorder;
    struct Third {
      progress::Recorder* recorder;
      static bool ask(void* context, std::int64_t done, std::int64_t total) {
        Third& t = *static_cast<Third*>(context);
        progress::record(t.recorder, done, total);
        return t.recorder->done.size() < 3;
      }
    } third{&recorder};
    OscillationScoreEstimator stopped(1000.0f);
    ASSERT_EQ(stopped.setOptions(options), 0);
    stopped.setProgress({Third::ask, &third});
    EXPECT_EQ(run(stopped, set, 3000, 4.0f, 100.0f), -1);
    EXPECT_EQ(recorder.done.size(), 3u);
    EXPECT_EQ(stopped.failure().error, EstimatorError::kStopped);
    EXPECT_TRUE(isEmpty(stopped));
  }
}

// With helpers, the calling thread asks within its own trials and while it
// waits for the helpers' dense trials: a hook that says no once a few
// questions were asked stops the compute.
TEST(OscillationScoreEstimator, ProgressHookStopsThreadedDenseTrials) {
  TrialSet set;
  for (int i = 0; i < 4; ++i) set.append(denseTrial(20000 + i));
  for (bool scoreTrials : {true, false}) {
    EstimatorOptions options;
    options.threadCount = 4;
    options.scoreTrials = scoreTrials;
    options.countingRoute = CountingRoute::kPairs;
    progress::Recorder recorder;
    struct Fifth {
      progress::Recorder* recorder;
      static bool ask(void* context, std::int64_t done, std::int64_t total) {
        Fifth& f = *static_cast<Fifth*>(context);
        progress::record(f.recorder, done, total);
        return f.recorder->done.size() < 5;
      }
    } fifth{&recorder};
    OscillationScoreEstimator stopped(1000.0f);
    ASSERT_EQ(stopped.setOptions(options), 0);
    stopped.setProgress({Fifth::ask, &fifth});
    EXPECT_EQ(run(stopped, set, 3000, 4.0f, 100.0f), -1);
    EXPECT_EQ(recorder.done.size(), 5u);
    EXPECT_EQ(stopped.failure().error, EstimatorError::kStopped);
    EXPECT_TRUE(isEmpty(stopped));
  }
}

}  // namespace
}  // namespace vantorel
