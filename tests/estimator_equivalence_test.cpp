// The estimator's results, bit for bit, against the form it had before its
// fast paths: every trial's correlogram kept, averaged after all trials were
// scored, and the plain direct smoothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "scoring/correlogram_scorer.h"
#include "scoring/estimator_settings.h"
#include "scoring/oscillation_score_estimator.h"
#include "scoring/spike_correlogram.h"
#include "signal/gaussian_smooth.h"
#include "signal/windowed_spectrum.h"
#include "tests/support/bits.h"
#include "tests/support/synthetic_neurons.h"

namespace vantorel {
namespace {

// A by-value snapshot of one compute, so it stays usable after the estimator or scorer that
// produced it is gone. Both the estimator and the oracle are reduced to this form before they are
// compared.
struct Results {
  int status = -1;
  float score = 0, confidence = 0, variation = 0, frequency = 0;
  int halfWidth = 0, binCount = 0;
  std::vector<float> averaged, flattened, spectrum;
  // These flags record whether the source pointer was non-null, because copyOf turns null into an
  // empty vector and the copy alone could not tell a missing array from one of zero length.
  bool hasFlattened = false, hasSpectrum = false;
};

std::vector<float> copyOf(const float* values, int count) {
  return values == nullptr ? std::vector<float>() : std::vector<float>(values, values + count);
}

Results resultsOf(const OscillationScoreEstimator& e, int status) {
  Results r;
  r.status = status;
  r.score = e.score();
  r.confidence = e.confidence();
  r.variation = e.variation();
  r.frequency = e.frequency();
  r.halfWidth = e.halfWidth();
  r.binCount = e.binCount();
  // A refused compute reports a binCount of -1. Clamping it to 0 keeps copyOf from building a
  // range that ends before it begins.
  const int bins = e.binCount() > 0 ? e.binCount() : 0;
  r.averaged = copyOf(e.averagedCorrelogram(), bins);
  r.hasFlattened = e.flattenedCorrelogram() != nullptr;
  r.flattened = copyOf(e.flattenedCorrelogram(), bins);
  r.hasSpectrum = e.spectrum() != nullptr;
  // The spectrum has half as many entries as there are bins, rounded down. With binCount = 2 *
  // 1024 + 1 = 2049 that is 1024, which equals halfWidth.
  r.spectrum = copyOf(e.spectrum(), bins / 2);
  return r;
}

// A case's trials as the raw arrays compute takes, which a case may break on
// purpose (a negative count, a missing array).
struct CaseTrials {
  // The pointers in trains are taken from this set, so it has to stay alive beside them for as
  // long as they are used.
  TrialSet owned;
  std::vector<const int*> trains;
  std::vector<int> counts;
  int trialLength = 0;
  // Taken from counts alone, so trains must have the same number of entries.
  int count() const { return static_cast<int>(counts.size()); }
};

// The earlier compute, step for step: each trial counted pair by pair by a
// correlogram of its own and its bins copied out and kept (divided by the
// overlap envelope when the options ask), the average formed from the kept
// bins after the loop, plain smoothing and the per-call spectrum. Of the
// options it reads the correction, the plateau and the window.
Results oracle(const CaseTrials& set, float fs, float fMin, float fMax,
               const EstimatorOptions& options = EstimatorOptions()) {
  Results r;
  // M: the smallest power of two not below max(fs / 4, 3 fs / Fmin).
  const double x = std::fmax(fs * 0.25, 3.0 * fs / fMin);
  int m = 8;
  while (m < x) m *= 2;
  if (set.trialLength >= m && options.window == WindowRule::kTrials)
    m = windowForTrials(m, set.trialLength);
  if (set.trialLength < m) {
    // Refused before any trial is counted: the empty state.
    r.status = -1;
    r.score = r.frequency = -1.0f;
    r.confidence = 0.0f;
    r.variation = kInitialVariation;
    r.halfWidth = r.binCount = -1;
    return r;
  }
  setSmoothingPath(SmoothingPath::kReference);
  setSpectrumPath(SpectrumPath::kReference);
  r.status = 0;
  const int bins = 2 * m + 1;
  r.halfWidth = m;
  r.binCount = bins;
  CorrelogramScorer scorer(fs);
  scorer.setPlateau(options.plateau);
  const int trials = set.count();
  std::vector<std::vector<float>> trialBins(static_cast<size_t>(trials),
                                            std::vector<float>(static_cast<size_t>(bins), 0.0f));
  std::vector<float> scores(static_cast<size_t>(trials), -1.0f);
  const double length = set.trialLength;
  for (int i = 0; i < trials; ++i) {
    if (set.counts[i] == 0) continue;
    int error = 0;
    SpikeCorrelogram correlogram(m, set.trialLength, error);
    correlogram.setRoute(CountingRoute::kPairs);
    correlogram.accumulate(set.trains[i], set.counts[i], set.trains[i], set.counts[i], 0);
    std::vector<float>& kept = trialBins[static_cast<size_t>(i)];
    for (int k = 0; k < bins; ++k) {
      const double lag = std::fabs(static_cast<double>(k - m));
      const double factor = lag < length ? length / (length - lag) : 0.0;
      const float counted = correlogram.bins()[k];
      kept[static_cast<size_t>(k)] =
          options.overlapCorrection ? static_cast<float>(static_cast<double>(counted) * factor)
                                    : counted;
    }
    scorer.compute(kept.data(), bins, fMin, fMax);
    scores[static_cast<size_t>(i)] = scorer.score();
  }
  double validSum = 0.0;
  for (float s : scores)
    if (s >= 0.0f) validSum += s;
  const double mean = validSum / trials;
  r.variation = kInitialVariation;
  r.confidence = 0.0f;
  if (trials > 1) {
    double squares = 0.0;
    for (float s : scores) {
      const double d = s >= 0.0f ? s - mean : mean;
      squares += d * d;
    }
    if (mean != 0.0 && !std::isnan(mean)) {
      const double variation = std::sqrt(squares / (trials - 1)) / mean;
      r.variation = static_cast<float>(variation);
      r.confidence = static_cast<float>(1.0 / (variation + 1.0));
    }
  }
  std::vector<float> average(static_cast<size_t>(bins), 0.0f);
  int qualifying = 0;
  for (const std::vector<float>& trial : trialBins) {
    if (!(trial[static_cast<size_t>(m)] > 0.0f)) continue;
    ++qualifying;
    for (int k = 0; k < bins; ++k) average[static_cast<size_t>(k)] += trial[static_cast<size_t>(k)];
  }
  if (qualifying > 0) {
    const double seconds = static_cast<double>(qualifying) * set.trialLength / fs;
    for (float& v : average) v = static_cast<float>(v / seconds);
  }
  r.averaged = average;
  scorer.compute(average.data(), bins, fMin, fMax);
  r.score = scorer.score();
  r.frequency = scorer.frequency();
  r.hasFlattened = scorer.flattened() != nullptr;
  r.flattened = copyOf(scorer.flattened(), bins);
  r.hasSpectrum = scorer.spectrum() != nullptr;
  r.spectrum = copyOf(scorer.spectrum(), bins / 2);
  setSmoothingPath(SmoothingPath::kFastest);
  setSpectrumPath(SpectrumPath::kCached);
  return r;
}

using testing::sameBits;

// Floating-point values are compared by their bits, because == would accept 0.0 for -0.0 and
// reject a NaN against an identical NaN. The checks are EXPECT rather than ASSERT, so one failing
// case reports every field that differs.
void expectSame(const Results& got, const Results& want, const std::string& what) {
  EXPECT_EQ(got.status, want.status) << what;
  EXPECT_TRUE(sameBits(got.score, want.score)) << what << " score " << got.score << " vs " << want.score;
  EXPECT_TRUE(sameBits(got.confidence, want.confidence))
      << what << " confidence " << got.confidence << " vs " << want.confidence;
  EXPECT_TRUE(sameBits(got.variation, want.variation)) << what << " variation";
  EXPECT_TRUE(sameBits(got.frequency, want.frequency)) << what << " frequency";
  EXPECT_EQ(got.halfWidth, want.halfWidth) << what;
  EXPECT_EQ(got.binCount, want.binCount) << what;
  EXPECT_TRUE(sameBits(got.averaged, want.averaged)) << what << " averaged";
  EXPECT_EQ(got.hasFlattened, want.hasFlattened) << what;
  EXPECT_TRUE(sameBits(got.flattened, want.flattened)) << what << " flattened";
  EXPECT_EQ(got.hasSpectrum, want.hasSpectrum) << what;
  EXPECT_TRUE(sameBits(got.spectrum, want.spectrum)) << what << " spectrum";
}

// Filled by position in the tables below, so a new field has to go at the end with a default, as
// single does, or every row must change.
struct Case {
  const char* what;
  float fs;
  double rhythmHz;
  int trials;
  double seconds;
  float fMin, fMax;
  // Trials to empty, to give a negative count, and to give no array (-1: none).
  int emptied, negative, missing;
  // Trial to cut down to its first spike (-1: none).
  int single = -1;
};

// Makes the trials in two stages: emptying and cutting happen on the spike lists before the set is
// formed, while the negative count and null array are written only into the copied raw arrays,
// leaving the owned set intact. The seed depends on the trial count alone, so a case gives the
// same spikes on every run.
CaseTrials build(const Case& c) {
  synthetic::PhaseLockedNeuron neuron;
  neuron.rhythmHz = c.rhythmHz;
  std::vector<std::vector<int>> trials = synthetic::trialsOf(
      synthetic::phaseLockedTrials(neuron, c.fs, c.seconds, c.trials, 1000u + c.trials));
  if (c.emptied >= 0) trials[static_cast<size_t>(c.emptied)].clear();
  // Must not name the trial that was emptied: resize(1) on an empty list would add a spike at
  // sample 0 instead of cutting down to the first one.
  if (c.single >= 0) trials[static_cast<size_t>(c.single)].resize(1);
  CaseTrials set;
  set.owned = synthetic::setOf(trials);
  set.trains.assign(set.owned.trains(), set.owned.trains() + set.owned.count());
  set.counts.assign(set.owned.counts(), set.owned.counts() + set.owned.count());
  set.trialLength = synthetic::trialSamples(c.fs, c.seconds);
  if (c.negative >= 0) set.counts[static_cast<size_t>(c.negative)] = -4;
  if (c.missing >= 0) set.trains[static_cast<size_t>(c.missing)] = nullptr;
  return set;
}

// Scored averages at two rates, sparse and odd trials, empty, invalid and
// missing trials, a one-spike trial, a band up to fs / 2, a single trial, a
// failed average and a refused window.
const std::vector<Case>& equivalenceCases() {
  // The rows also vary M. With fMin 4 it is 1024 at 1 kHz (bound 750) and 4096 at 4 kHz (bound
  // 3000); the rows with fMin 12 and 30 get 256, since fs / 4 = 250 sets their bound.
  static const std::vector<Case> cases = {
      {"10 Hz at 1 kHz", 1000.0f, 10.0, 12, 3.0, 4.0f, 100.0f, -1, -1, -1},
      {"50 Hz at 1 kHz", 1000.0f, 50.0, 12, 3.0, 4.0f, 100.0f, -1, -1, -1},
      {"10 Hz at 4 kHz, sparse trials", 4000.0f, 10.0, 6, 3.0, 4.0f, 100.0f, -1, -1, -1},
      {"50 Hz at 4 kHz, odd trials", 4000.0f, 50.0, 6, 3.0, 4.0f, 100.0f, 1, 3, 4},
      {"empty, invalid and missing trials", 1000.0f, 20.0, 9, 2.0, 12.0f, 300.0f, 0, 4, 8},
      {"a one-spike trial", 1000.0f, 20.0, 4, 2.0, 4.0f, 100.0f, -1, -1, -1, 2},
      {"band up to half the rate", 1000.0f, 30.0, 5, 2.0, 30.0f, 500.0f, -1, -1, -1},
      {"one trial", 1000.0f, 10.0, 1, 3.0, 4.0f, 100.0f, -1, -1, -1},
      {"no trial qualifies", 1000.0f, 10.0, 2, 3.0, 4.0f, 100.0f, 0, 1, -1},
      {"trial shorter than the window", 1000.0f, 10.0, 3, 1.0, 4.0f, 100.0f, -1, -1, -1},
  };
  return cases;
}

TEST(EstimatorEquivalence, SameBitsAsKeepingEveryTrialWithPlainSmoothing) {
  const std::vector<Case>& cases = equivalenceCases();
  for (const Case& c : cases) {
    const CaseTrials set = build(c);
    // Computed once per case, before any path is chosen, because the oracle resets the path as it
    // finishes.
    const Results want = oracle(set, c.fs, c.fMin, c.fMax);
    for (SmoothingPath path :
         {SmoothingPath::kFastest, SmoothingPath::kPortable, SmoothingPath::kReference}) {
      setSmoothingPath(path);
      OscillationScoreEstimator estimator(c.fs);
      const int status = estimator.compute(set.trains.data(), set.counts.data(),
                                           set.count(), set.trialLength, c.fMin, c.fMax);
      // Restored straight after the compute, so neither the next case nor a later test inherits
      // the path under test.
      setSmoothingPath(SmoothingPath::kFastest);
      expectSame(resultsOf(estimator, status), want,
                 std::string(c.what) + " path " + std::to_string(static_cast<int>(path)));
    }
  }
}

TEST(EstimatorEquivalence, CasesReachTheStatesTheyName) {
  // Guards the table above: the cases really produce a scored average, a
  // failed average and a refused window, so the comparison covers all three.
  struct Expect {
    Case c;
    int status;
    bool scored;
  };
  // These parameters are written out again rather than read from the table, so a change to the
  // matching row there must be repeated here. In the second, trial 0 is emptied and trial 1 gets a
  // negative count; the compute still returns 0, and only the missing score shows that the average
  // failed.
  const Expect expects[] = {
      {{"scored", 1000.0f, 10.0, 12, 3.0, 4.0f, 100.0f, -1, -1, -1}, 0, true},
      {{"nothing qualifies", 1000.0f, 10.0, 2, 3.0, 4.0f, 100.0f, 0, 1, -1}, 0, false},
      {{"window too long", 1000.0f, 10.0, 3, 1.0, 4.0f, 100.0f, -1, -1, -1}, -1, false},
  };
  for (const Expect& e : expects) {
    const CaseTrials set = build(e.c);
    OscillationScoreEstimator estimator(e.c.fs);
    EXPECT_EQ(estimator.compute(set.trains.data(), set.counts.data(), set.count(),
                                set.trialLength, e.c.fMin, e.c.fMax),
              e.status)
        << e.c.what;
    EXPECT_EQ(estimator.score() >= 0.0f, e.scored) << e.c.what;
    EXPECT_EQ(estimator.spectrum() != nullptr, e.scored) << e.c.what;
  }
}

TEST(EstimatorEquivalence, SecondComputeOnOneEstimatorMatchesAFreshOne) {
  // The running sum must start from zero on every compute.
  const Case first = {"first", 1000.0f, 50.0, 4, 3.0, 4.0f, 100.0f, -1, -1, -1};
  const Case second = {"second", 1000.0f, 10.0, 5, 3.0, 4.0f, 100.0f, -1, -1, -1};
  // Both cases have the same rate, fMin and trial length, so their arrays match in size and
  // anything left from the 50 Hz trials would land directly in the bins of the 10 Hz ones.
  const CaseTrials a = build(first), b = build(second);
  OscillationScoreEstimator reused(1000.0f), fresh(1000.0f);
  // An ASSERT, since if the first compute were refused the second would no longer test reuse after
  // a full run.
  ASSERT_EQ(reused.compute(a.trains.data(), a.counts.data(), a.count(), a.trialLength,
                           4.0f, 100.0f),
            0);
  const int status = reused.compute(b.trains.data(), b.counts.data(), b.count(),
                                    b.trialLength, 4.0f, 100.0f);
  const int freshStatus = fresh.compute(b.trains.data(), b.counts.data(), b.count(),
                                        b.trialLength, 4.0f, 100.0f);
  expectSame(resultsOf(reused, status), resultsOf(fresh, freshStatus), "second compute");
}

struct Computed {
  Results results;
  EstimatorDiagnostics diagnostics;
};

// Runs one compute on a new estimator, so no state passes between calls except through a lent
// scorer. A null lent selects the overload without a scorer; otherwise the scorer must outlive the
// call. Results and diagnostics are returned by value because the estimator ends here.
Computed computedWith(const CaseTrials& set, const Case& c, const EstimatorOptions& options,
                      CorrelogramScorer* lent = nullptr) {
  OscillationScoreEstimator estimator(c.fs);
  EXPECT_EQ(estimator.setOptions(options), 0);
  const int status =
      lent == nullptr
          ? estimator.compute(set.trains.data(), set.counts.data(), set.count(),
                              set.trialLength, c.fMin, c.fMax)
          : estimator.compute(set.trains.data(), set.counts.data(), set.count(),
                              set.trialLength, c.fMin, c.fMax, *lent);
  return {resultsOf(estimator, status), estimator.diagnostics()};
}

Results computed(const CaseTrials& set, const Case& c, const EstimatorOptions& options,
                 CorrelogramScorer* lent = nullptr) {
  return computedWith(set, c, options, lent).results;
}

// Compares one estimator run with another; the oracle produces no diagnostics, so these fields are
// never checked against it.
void expectSameDiagnostics(const EstimatorDiagnostics& got, const EstimatorDiagnostics& want,
                           const std::string& what) {
  EXPECT_EQ(got.averageError, want.averageError) << what;
  EXPECT_EQ(got.peakLeft, want.peakLeft) << what;
  EXPECT_EQ(got.peakRight, want.peakRight) << what;
  EXPECT_EQ(got.flattenedFraction, want.flattenedFraction) << what;
  EXPECT_EQ(got.qualifyingTrials, want.qualifyingTrials) << what;
  EXPECT_EQ(got.emptyTrials, want.emptyTrials) << what;
  EXPECT_EQ(got.unscorableTrials, want.unscorableTrials) << what;
  EXPECT_EQ(got.spikeTotal, want.spikeTotal) << what;
  EXPECT_TRUE(sameBits(got.trialScores, want.trialScores)) << what << " trial scores";
}

// The correlogram, overlap factors and arrays kept from one compute to the
// next serve a later one of another window, trial length or correction as a
// fresh estimator would, average-only computes and a reset between included.
TEST(EstimatorEquivalence, KeptStorageGivesAFreshEstimatorsBits) {
  const Case cases[] = {
      {"10 Hz, 3 s", 1000.0f, 10.0, 5, 3.0, 4.0f, 100.0f, -1, -1, -1},
      {"50 Hz, 2 s", 1000.0f, 50.0, 4, 2.0, 4.0f, 100.0f, -1, -1, -1},
      {"10 Hz, 3 s, from 12 Hz", 1000.0f, 10.0, 6, 3.0, 12.0f, 100.0f, -1, -1, -1},
      {"empty and missing trials", 1000.0f, 20.0, 6, 2.0, 4.0f, 100.0f, 0, 2, 4},
      {"10 Hz, 3 s again", 1000.0f, 10.0, 5, 3.0, 4.0f, 100.0f, -1, -1, -1},
  };
  OscillationScoreEstimator reused(1000.0f);
  int round = 0;
  for (bool corrected : {false, true, true, false}) {
    for (const Case& c : cases) {
      const CaseTrials set = build(c);
      EstimatorOptions options;
      options.overlapCorrection = corrected;
      options.scoreTrials = (round++ % 3) != 1;
      ASSERT_EQ(reused.setOptions(options), 0);
      const Computed want = computedWith(set, c, options);
      const int status = reused.compute(set.trains.data(), set.counts.data(), set.count(),
                                        set.trialLength, c.fMin, c.fMax);
      const std::string what = std::string(c.what) + (corrected ? " corrected" : "") +
                               (options.scoreTrials ? "" : " average only");
      expectSame(resultsOf(reused, status), want.results, what);
      expectSameDiagnostics(reused.diagnostics(), want.diagnostics, what);
      EXPECT_EQ(reused.diagnostics().peakRemainsRatio, want.diagnostics.peakRemainsRatio)
          << what;
    }
    reused.reset();
  }
}

// Any thread count gives the one-thread bits, confidence included.
TEST(EstimatorEquivalence, SameBitsForAnyThreadCount) {
  for (const Case& c : equivalenceCases()) {
    const CaseTrials set = build(c);
    // The baseline uses default options, the same setup the first test holds against the oracle,
    // so agreement here carries over to the oracle too.
    const Computed want = computedWith(set, c, EstimatorOptions());
    // 16 exceeds the largest trial count in the table, 12, and the one-trial case has fewer trials
    // than every count above 1, so runs with more threads than trials are covered.
    for (int threads : {0, 2, 3, 5, 16}) {
      EstimatorOptions options;
      options.threadCount = threads;
      const Computed got = computedWith(set, c, options);
      const std::string what = std::string(c.what) + " threads " + std::to_string(threads);
      expectSame(got.results, want.results, what);
      expectSameDiagnostics(got.diagnostics, want.diagnostics, what);
    }
  }
}

// Without per-trial scores the average's results keep their bits; the
// confidence and variation keep their empty values.
TEST(EstimatorEquivalence, AverageOnlyComputeGivesTheAveragesBits) {
  for (const Case& c : equivalenceCases()) {
    const CaseTrials set = build(c);
    Computed want = computedWith(set, c, EstimatorOptions());
    want.results.confidence = 0.0f;
    want.results.variation = kInitialVariation;
    // A refused compute stops before any trial is scored, so its diagnostics are compared as they
    // are. For the others, fill changes the values but not the size: trialScores must still hold
    // as many entries as in a scored run.
    if (want.results.status == 0) {
      // No trial is scored, so none is found unscorable.
      std::fill(want.diagnostics.trialScores.begin(), want.diagnostics.trialScores.end(),
                kUnsetValue);
      want.diagnostics.unscorableTrials = 0;
    }
    for (int threads : {1, 4}) {
      EstimatorOptions options;
      options.scoreTrials = false;
      options.threadCount = threads;
      const Computed got = computedWith(set, c, options);
      const std::string what =
          std::string(c.what) + " average only, threads " + std::to_string(threads);
      expectSame(got.results, want.results, what);
      expectSameDiagnostics(got.diagnostics, want.diagnostics, what);
    }
  }
}

// The surrogate workers' compute (average only, no trial locking, no
// description of the average) gives the average-only compute's score,
// frequency, arrays and counts, bit for bit, with and without the robust
// form's correction and plateau; what it leaves out stays empty.
TEST(EstimatorEquivalence, UndescribedAverageKeepsTheScoresBits) {
  int described = 0;
  for (const Case& c : equivalenceCases()) {
    const CaseTrials set = build(c);
    for (bool robust : {false, true}) {
      EstimatorOptions options;
      options.scoreTrials = false;
      options.overlapCorrection = robust;
      options.plateau = robust ? PlateauRule::kBeyondBounds : PlateauRule::kBoundBins;
      const Computed want = computedWith(set, c, options);
      options.measureTrialLocking = false;
      options.describeAverage = false;
      const Computed got = computedWith(set, c, options);
      const std::string what = std::string(c.what) + (robust ? " robust" : " classic");
      expectSame(got.results, want.results, what);
      expectSameDiagnostics(got.diagnostics, want.diagnostics, what);
      EXPECT_EQ(got.diagnostics.overlapCorrected, want.diagnostics.overlapCorrected) << what;
      EXPECT_EQ(got.diagnostics.stampsPastEnd, want.diagnostics.stampsPastEnd) << what;
      const EstimatorDiagnostics empty;
      EXPECT_EQ(got.diagnostics.bandPeakBin, empty.bandPeakBin) << what;
      EXPECT_EQ(got.diagnostics.spectrumPeakBin, empty.spectrumPeakBin) << what;
      EXPECT_EQ(got.diagnostics.bandEdge, empty.bandEdge) << what;
      EXPECT_TRUE(std::isnan(got.diagnostics.peakRemainsRatio)) << what;
      EXPECT_TRUE(std::isnan(got.diagnostics.peakLeftSeconds)) << what;
      EXPECT_TRUE(std::isnan(got.diagnostics.trialPhaseLocking)) << what;
      if (want.diagnostics.spectrumPeakBin >= 0 &&
          !std::isnan(want.diagnostics.peakRemainsRatio))
        ++described;
    }
  }
  // The full computes did describe their averages, so the empty values
  // above are the option's doing.
  EXPECT_GE(described, 10);
}

// Dense trials at 1 kHz (thousands of spikes in 3000 samples, a 10 Hz
// rhythm), one with a stretch out of order and one with a crowd of 4100
// coincident spikes, beside a sparse and an empty trial.
CaseTrials denseTrials() {
  // A fixed seed, with two draws per candidate spike, makes the trains repeatable. Adding or
  // reordering draws would change every later spike.
  synthetic::SplitMix64 random(404);
  std::vector<std::vector<int>> trials;
  const int length = 3000;
  for (int spikes : {6000, 9000, 3000, 40, 0}) {
    std::vector<int> t;
    while (static_cast<int>(t.size()) < spikes) {
      const int s = static_cast<int>(random.uniform() * length);
      // Keeps a candidate with a probability that follows the rhythm: 1 at samples 0, 100, 200 and
      // 0 at samples 50, 150, 250. Samples may repeat, which is how 6000 spikes fit into 3000
      // samples.
      const double rate = 0.5 + 0.5 * std::cos(2.0 * M_PI * 10.0 * s / 1000.0);
      if (random.uniform() < rate) t.push_back(s);
    }
    std::sort(t.begin(), t.end());
    trials.push_back(t);
  }
  // Turns round the 300 spikes at indices 100 to 399. This has to follow the sort, which would
  // undo it.
  std::reverse(trials[1].begin() + 100, trials[1].begin() + 400);
  // The crowd alone makes 4100 * 4100 = 16,810,000 ordered pairs at lag zero, just above 2^24 =
  // 16,777,216, beyond which a float cannot hold every whole number. Drawn spikes can lie as late
  // as 2999, so the appended ones may also be out of order.
  trials[2].insert(trials[2].end(), 4100, 2990);
  CaseTrials set;
  set.owned = synthetic::setOf(trials);
  set.trains.assign(set.owned.trains(), set.owned.trains() + set.owned.count());
  set.counts.assign(set.owned.counts(), set.owned.counts() + set.owned.count());
  set.trialLength = length;
  return set;
}

// Every counting route gives the same bits, with every option that changes
// how the trials are counted or scored.
TEST(EstimatorEquivalence, SameBitsForEveryCountingRoute) {
  struct Set {
    std::string what;
    CaseTrials trials;
    Case c;
  };
  std::vector<Set> sets;
  // computedWith reads only the rate and the band from this, so the rhythm, trial count and
  // seconds merely describe the set; the trials themselves come from denseTrials.
  const Case dense = {"dense", 1000.0f, 10.0, 5, 3.0, 4.0f, 100.0f, -1, -1, -1};
  sets.push_back({"dense", denseTrials(), dense});
  for (const Case& c : equivalenceCases()) sets.push_back({c.what, build(c), c});
  for (const Set& set : sets) {
    for (int threads : {1, 3}) {
      for (bool corrected : {false, true}) {
        for (bool scoreTrials : {true, false}) {
          EstimatorOptions options;
          options.threadCount = threads;
          options.overlapCorrection = corrected;
          options.scoreTrials = scoreTrials;
          options.countingRoute = CountingRoute::kPairs;
          // Recomputed for each combination, because the correction and the scoring choice may
          // change the results themselves. Only the counting route differs between want and got.
          const Computed want = computedWith(set.trials, set.c, options);
          for (CountingRoute route : {CountingRoute::kTransform, CountingRoute::kChoose}) {
            options.countingRoute = route;
            const Computed got = computedWith(set.trials, set.c, options);
            const std::string what = set.what + " route " +
                                     std::to_string(static_cast<int>(route)) + " threads " +
                                     std::to_string(threads) + (corrected ? " corrected" : "") +
                                     (scoreTrials ? "" : " average only");
            expectSame(got.results, want.results, what);
            expectSameDiagnostics(got.diagnostics, want.diagnostics, what);
          }
        }
      }
    }
  }
}

// The robust form's settings: trials in 1 ms bins (here stamps at 1 kHz),
// the overlap correction, the plateau beyond the bounds and the trials'
// window (M = 2880 for trials of 3 s, no power of two, so every trial is
// counted pair by pair).
EstimatorOptions robustOptions() {
  EstimatorOptions options;
  options.overlapCorrection = true;
  options.plateau = PlateauRule::kBeyondBounds;
  options.window = WindowRule::kTrials;
  return options;
}

// Sparse trials (cut to their first 20 spikes, whose few lags the average
// takes by the correlogram's list) beside whole ones (taken bin by bin),
// with an empty, an invalid and a missing trial, a stamp past the trial's
// end (a second segment) and a trial out of order (not listed).
CaseTrials robustTrials(const Case& c) {
  CaseTrials set = build(c);
  std::vector<std::vector<int>> trials;
  for (int i = 0; i < set.owned.count(); ++i)
    trials.emplace_back(set.owned.stamps(i), set.owned.stamps(i) + set.owned.counts()[i]);
  for (std::size_t i = 0; i < trials.size(); i += 2)
    if (trials[i].size() > 20) trials[i].resize(20);
  trials[1].push_back(set.trialLength + 10);
  std::reverse(trials[3].begin() + 2, trials[3].begin() + 9);
  CaseTrials out;
  out.owned = synthetic::setOf(trials);
  out.trains.assign(out.owned.trains(), out.owned.trains() + out.owned.count());
  out.counts.assign(out.owned.counts(), out.owned.counts() + out.owned.count());
  out.trialLength = set.trialLength;
  for (int i = 0; i < out.count(); ++i) {
    if (set.counts[static_cast<size_t>(i)] < 0) out.counts[static_cast<size_t>(i)] = -4;
    if (set.trains[static_cast<size_t>(i)] == nullptr && set.counts[static_cast<size_t>(i)] > 0)
      out.trains[static_cast<size_t>(i)] = nullptr;
  }
  return out;
}

// The robust form's computes, the surrogate workers' among them, give the
// plain form's bits whichever way the average takes each trial.
TEST(EstimatorEquivalence, RobustComputesGiveThePlainBits) {
  const Case cases[] = {
      {"robust, 10 Hz", 1000.0f, 10.0, 12, 3.0, 4.0f, 100.0f, 5, 7, 9},
      {"robust, 40 Hz from 12 Hz", 1000.0f, 40.0, 8, 2.5, 12.0f, 100.0f, -1, -1, -1},
  };
  int listed = 0, binByBin = 0;
  for (const Case& c : cases) {
    const CaseTrials set = robustTrials(c);
    const Results want = oracle(set, c.fs, c.fMin, c.fMax, robustOptions());
    ASSERT_EQ(want.status, 0) << c.what;
    ASSERT_GE(want.score, 0.0f) << c.what;
    // How the average takes each trial, as QualifyingSum::addCounted chooses.
    int error = 0;
    SpikeCorrelogram correlogram(want.halfWidth, set.trialLength, error);
    for (int i = 0; i < set.count(); ++i) {
      if (set.counts[static_cast<size_t>(i)] <= 0 || set.trains[static_cast<size_t>(i)] == nullptr)
        continue;
      correlogram.accumulate(set.trains[i], set.counts[i], set.trains[i], set.counts[i], 0);
      const bool fewLags = correlogram.listedLags() != nullptr &&
                           correlogram.listedLagCount() * 8 < want.binCount;
      ++(fewLags ? listed : binByBin);
    }
    for (int variant = 0; variant < 5; ++variant) {
      EstimatorOptions options = robustOptions();
      options.threadCount = variant % 2 == 0 ? 1 : 3;
      options.scoreTrials = variant < 2;
      if (variant == 4) {  // as the surrogate test's workers compute
        options.measureTrialLocking = false;
        options.describeAverage = false;
      }
      Results expected = want;
      if (!options.scoreTrials) {
        expected.confidence = 0.0f;
        expected.variation = kInitialVariation;
      }
      expectSame(computed(set, c, options), expected,
                 std::string(c.what) + " variant " + std::to_string(variant));
    }
  }
  // Both ways were taken.
  EXPECT_GE(listed, 6);
  EXPECT_GE(binByBin, 4);
}

// A scorer lent through several computes (of two band starts, so two
// lengths) gives a fresh compute's bits; one of another rate is not used.
TEST(EstimatorEquivalence, LentScorerKeepsTheBits) {
  // Declared outside both loops, so whatever state it carries passes from case to case and from
  // the first round into the second. The cases alternate between 2 * 1024 + 1 = 2049 bins and 2 *
  // 256 + 1 = 513.
  CorrelogramScorer lent(1000.0f);
  CorrelogramScorer otherRate(999.0f);
  for (int round = 0; round < 2; ++round) {
    for (const Case& c : equivalenceCases()) {
      // The lent scorer is built for 1000 Hz, so at 4 kHz it would be just another scorer of the
      // wrong rate.
      if (c.fs != 1000.0f) continue;
      const CaseTrials set = build(c);
      const Results want = computed(set, c, EstimatorOptions());
      EstimatorOptions options;
      // The first round scores trials and the second does not, so both modes meet a scorer that
      // has already been used.
      options.scoreTrials = round == 0;
      Results expected = want;
      if (!options.scoreTrials) {
        expected.confidence = 0.0f;
        expected.variation = kInitialVariation;
      }
      expectSame(computed(set, c, options, &lent), expected, std::string(c.what) + " lent");
      expectSame(computed(set, c, options, &otherRate), expected,
                 std::string(c.what) + " lent at another rate");
    }
  }
}

TEST(EstimatorEquivalence, OptionsRefuseANegativeThreadCount) {
  OscillationScoreEstimator estimator(1000.0f);
  EstimatorOptions options;
  options.threadCount = 3;
  options.scoreTrials = false;
  ASSERT_EQ(estimator.setOptions(options), 0);
  // Only threadCount is set, leaving scoreTrials at its default. The checks on both fields after
  // the refusal show that none of the bad options replaced the ones accepted before.
  EstimatorOptions bad;
  bad.threadCount = -1;
  EXPECT_EQ(estimator.setOptions(bad), -1);
  EXPECT_EQ(estimator.options().threadCount, 3);
  EXPECT_FALSE(estimator.options().scoreTrials);
}

}  // namespace
}  // namespace vantorel
