#include "scoring/score_form.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "scoring/binned_trials.h"
#include "scoring/estimator_messages.h"
#include "scoring/oscillation_score_estimator.h"
#include "scoring/surrogate_significance.h"
#include "tests/support/bits.h"
#include "tests/support/estimator_state.h"
#include "tests/support/synthetic_neurons.h"

namespace vantorel {
namespace {

using testing::sameBits;

// A 1 kHz neuron, each trial of 3 s rebased to start at 0.
std::vector<std::vector<int>> baseTrials() {
  std::vector<std::vector<int>> trials =
      synthetic::trialsOf(synthetic::sineModulatedNeuron(21, 12, 3000, 1000.0, 25.0, 18.0, 0.6));
  for (std::size_t i = 0; i < trials.size(); ++i)
    for (int& s : trials[i]) s -= static_cast<int>(i) * 3000;
  return trials;
}

// The same spikes at fs: each 1 ms bin q becomes a stamp drawn from the
// samples of that bin, [ceil(q w), ceil((q + 1) w)), so every stamp maps
// back to its bin.
TrialSet atRate(const std::vector<std::vector<int>>& base, double fs, std::uint64_t seed) {
  const double w = fs * 0.001;
  synthetic::SplitMix64 random(seed);
  std::vector<std::vector<int>> trials = base;
  for (std::vector<int>& trial : trials) {
    for (int& s : trial) {
      const long long first = static_cast<long long>(std::ceil(s * w));
      const long long end = static_cast<long long>(std::ceil((s + 1) * w));
      s = static_cast<int>(first + static_cast<long long>(random.next() % (end - first)));
    }
  }
  return synthetic::setOf(trials);
}

FormSettings robust() {
  FormSettings form;
  form.form = ScoreForm::kRobust;
  return form;
}

Status scoreSet(const TrialSet& set, int length, float fs, const FormSettings& form,
                FormScore& out, float fmin = 4.0f, float fmax = 100.0f) {
  return scoreInForm(set.trains(), set.counts(), set.count(), length, fs, fmin, fmax, form,
                     EstimatorOptions(), ProgressHook(), out);
}

void expectSameResults(const OscillationScoreEstimator& a, const OscillationScoreEstimator& b,
                       const std::string& what) {
  ASSERT_EQ(a.halfWidth(), b.halfWidth()) << what;
  const std::size_t m = static_cast<std::size_t>(a.halfWidth());
  EXPECT_TRUE(sameBits(a.score(), b.score())) << what;
  EXPECT_TRUE(sameBits(a.confidence(), b.confidence())) << what;
  EXPECT_TRUE(sameBits(a.frequency(), b.frequency())) << what;
  EXPECT_EQ(std::memcmp(a.averagedCorrelogram(), b.averagedCorrelogram(), (2 * m + 1) * 4), 0)
      << what;
  ASSERT_NE(a.spectrum(), nullptr) << what;
  EXPECT_EQ(std::memcmp(a.spectrum(), b.spectrum(), m * 4), 0) << what;
  EXPECT_EQ(std::memcmp(a.flattenedCorrelogram(), b.flattenedCorrelogram(), (2 * m + 1) * 4), 0)
      << what;
  EXPECT_EQ(a.diagnostics().trialScores, b.diagnostics().trialScores) << what;
}

TEST(ScoreForm, NamesAndParsing) {
  ScoreForm form = ScoreForm::kClassic;
  EXPECT_EQ(parseScoreForm("robust", form), kSuccess);
  EXPECT_EQ(form, ScoreForm::kRobust);
  EXPECT_EQ(parseScoreForm("Robust", form), kFailure);
  EXPECT_EQ(parseScoreForm(nullptr, form), kFailure);
  EXPECT_EQ(form, ScoreForm::kRobust);
  EXPECT_STREQ(scoreFormName(ScoreForm::kClassic), "classic");
  char list[64];
  EXPECT_STREQ(scoreFormList(list, sizeof list), "'classic' or 'robust'");
}

// The classic form is the estimator on the trains as given.
TEST(ScoreInForm, ClassicIsThePlainEstimator) {
  const TrialSet set = atRate(baseTrials(), 20000.0, 3);
  FormScore classic;
  ASSERT_EQ(scoreSet(set, 60000, 20000.0f, FormSettings(), classic), kSuccess);
  EXPECT_EQ(classic.rate.form, ScoreForm::kClassic);
  EXPECT_EQ(classic.rate.rate, 20000.0f);
  EXPECT_EQ(classic.rate.binSeconds, 0.0);
  EXPECT_EQ(classic.rate.trialLength, 60000);
  EXPECT_EQ(classic.binned.count(), 0);
  OscillationScoreEstimator plain(20000.0f);
  ASSERT_EQ(testing::run(plain, set, 60000, 4.0f, 100.0f), kSuccess);
  expectSameResults(*classic.estimator, plain, "classic");
  EXPECT_FALSE(classic.estimator->diagnostics().overlapCorrected);
}

// The robust form is the estimator on the binned trials at the binned rate
// with the overlap correction and the plateau beyond the bounds.
TEST(ScoreInForm, RobustIsTheCorrectedEstimatorOnTheBinnedTrials) {
  const TrialSet set = atRate(baseTrials(), 30000.0, 4);
  FormScore form;
  ASSERT_EQ(scoreSet(set, 90000, 30000.0f, robust(), form), kSuccess);
  EXPECT_EQ(form.rate.form, ScoreForm::kRobust);
  EXPECT_EQ(form.rate.rate, 1000.0f);
  EXPECT_EQ(form.rate.binSeconds, 0.001);
  EXPECT_EQ(form.rate.binSamples, 30.0);
  EXPECT_EQ(form.rate.trialLength, 3000);
  EXPECT_EQ(form.estimator->samplingRate(), 1000.0f);

  TrialSet binned;
  Binning binning;
  ASSERT_EQ(binTrials(set.trains(), set.counts(), set.count(), 90000, 30000.0f, 0.001, 100.0f,
                      binned, binning)
                .error,
            BinningError::kNone);
  OscillationScoreEstimator by(1000.0f);
  EstimatorOptions corrected;
  corrected.overlapCorrection = true;
  corrected.plateau = PlateauRule::kBeyondBounds;
  by.setOptions(corrected);
  ASSERT_EQ(testing::run(by, binned, 3000, 4.0f, 100.0f), kSuccess);
  expectSameResults(*form.estimator, by, "robust");
  EXPECT_TRUE(form.estimator->diagnostics().overlapCorrected);

  // The plateau is what the bound bins' mean would not give.
  OscillationScoreEstimator boundBins(1000.0f);
  corrected.plateau = PlateauRule::kBoundBins;
  boundBins.setOptions(corrected);
  ASSERT_EQ(testing::run(boundBins, binned, 3000, 4.0f, 100.0f), kSuccess);
  EXPECT_FALSE(sameBits(boundBins.score(), form.estimator->score()));

  // The test scores the neuron as the form does.
  SignificanceSettings settings;
  settings.surrogateCount = 3;
  settings.threadCount = 1;
  FormSignificance tested;
  ASSERT_EQ(significanceInForm(set.trains(), set.counts(), set.count(), 90000, 30000.0f, 4.0f,
                               100.0f, robust(), settings, tested),
            kSuccess);
  EXPECT_TRUE(sameBits(tested.result.score, form.estimator->score()));
}

// Stamps at 1, 20, 24.4140625 and 30 kHz that fall in the same 1 ms bins:
// the same binned trains and the same bits, score and test alike.
TEST(ScoreInForm, StampsInTheSameBinsGiveTheSameBitsAtEveryRate) {
  const std::vector<std::vector<int>> base = baseTrials();
  const TrialSet reference = synthetic::setOf(base);
  FormScore at1k;
  ASSERT_EQ(scoreSet(reference, 3000, 1000.0f, robust(), at1k), kSuccess);
  ASSERT_GE(at1k.estimator->score(), 0.0f);
  struct Rate {
    double fs;
    int length;  // 3 s, or the longest length that is 3000 bins
  };
  for (const Rate& r : {Rate{20000.0, 60000}, Rate{24414.0625, 73242}, Rate{30000.0, 90000}}) {
    const TrialSet set = atRate(base, r.fs, 7);
    FormScore at;
    ASSERT_EQ(scoreSet(set, r.length, static_cast<float>(r.fs), robust(), at), kSuccess) << r.fs;
    EXPECT_EQ(at.rate.rate, 1000.0f);
    EXPECT_EQ(at.rate.trialLength, 3000);
    ASSERT_EQ(at.binned.count(), at1k.binned.count());
    for (int i = 0; i < at.binned.count(); ++i)
      EXPECT_EQ(synthetic::trialOf(at.binned, i), synthetic::trialOf(at1k.binned, i)) << r.fs;
    expectSameResults(*at.estimator, *at1k.estimator, "at " + std::to_string(r.fs));
    // The classic form gives another answer at each rate.
    FormScore classic;
    ASSERT_EQ(scoreSet(set, r.length, static_cast<float>(r.fs), FormSettings(), classic), kSuccess);
    EXPECT_NE(classic.estimator->halfWidth(), at.estimator->halfWidth());
  }

  SignificanceSettings settings;
  settings.surrogateCount = 12;
  settings.threadCount = 2;
  for (SurrogateKind kind : {SurrogateKind::kIsiShuffle, SurrogateKind::kJitter}) {
    settings.kind = kind;
    settings.jitter = 20;  // samples at 1 kHz: 20 bins
    FormSignificance slow;
    ASSERT_EQ(significanceInForm(reference.trains(), reference.counts(), reference.count(), 3000,
                                 1000.0f, 4.0f, 100.0f, robust(), settings, slow),
              kSuccess);
    const TrialSet fast = atRate(base, 30000.0, 9);
    settings.jitter = 600;  // the same 20 ms at 30 kHz
    FormSignificance quick;
    ASSERT_EQ(significanceInForm(fast.trains(), fast.counts(), fast.count(), 90000, 30000.0f,
                                 4.0f, 100.0f, robust(), settings, quick),
              kSuccess);
    EXPECT_EQ(quick.rate.rate, 1000.0f);
    if (kind == SurrogateKind::kJitter) {
      EXPECT_EQ(slow.jitter, 20);
      EXPECT_EQ(quick.jitter, 20);
    }
    EXPECT_TRUE(sameBits(quick.result.score, slow.result.score));
    EXPECT_TRUE(sameBits(quick.result.pValue, slow.result.pValue));
    EXPECT_TRUE(sameBits(quick.result.surrogateScores, slow.result.surrogateScores));
    EXPECT_TRUE(sameBits(quick.result.score, at1k.estimator->score()));
  }
}

// At 30 kHz the classic walk stops at the top of the strongly smoothed
// peak and the lag-0 bump stays in the flattened correlogram: warned. The
// same spikes counted in 1 ms bins are walked to the peak's base: silent.
TEST(ScoreInForm, ThePeakLeftAfterItsRemovalIsWarnedOf) {
  const TrialSet neuron = synthetic::sineModulatedNeuron(11, 30, 90000, 30000.0, 15.0, 20.0, 0.4);
  FormScore classic;
  ASSERT_EQ(scoreSet(neuron, 90000, 30000.0f, FormSettings(), classic), 0);
  const EstimatorDiagnostics& stopped = classic.estimator->diagnostics();
  EXPECT_GT(stopped.peakRemainsRatio, kPeakRemainsWarningRatio);
  EXPECT_LT(stopped.peakRightSeconds, 0.005);
  EXPECT_TRUE(estimatorWarnings(stopped) & kWarnPeakRemains);
  char line[512];
  const std::string text = estimatorWarningMessage(kWarnPeakRemains, stopped, line, sizeof line);
  EXPECT_EQ(text.rfind("the central peak is still there after its removal", 0), 0u) << text;

  FormScore binned;
  ASSERT_EQ(scoreSet(neuron, 90000, 30000.0f, robust(), binned), 0);
  const EstimatorDiagnostics& walked = binned.estimator->diagnostics();
  EXPECT_LT(walked.peakRemainsRatio, kPeakRemainsWarningRatio);
  EXPECT_GT(walked.peakRightSeconds, 0.05);
  EXPECT_EQ(estimatorWarnings(walked) & kWarnPeakRemains, 0u);
}

// The shortest trial a robust-form refusal proposes, in samples and in
// seconds, is accepted, and one sample less is not, whatever the rate and
// bin (bins of a whole number of samples or not).
TEST(ScoreInForm, RobustTrialRefusalProposesTheShortestThatFits) {
  struct Case {
    float fs;
    double bin;
    float fmin;
    int trialLength;
  };
  const Case cases[] = {
      {30000.0f, 0.001, 4.0f, 3000},   // no Fmin fits: the shortest any band needs
      {30000.0f, 0.001, 4.0f, 30000},  // 1024 bins for 4 Hz
      {20000.0f, 0.002, 2.0f, 9000},
      {44100.0f, 0.0015, 6.0f, 20000},  // 66.15 samples a bin
      {24414.0625f, 0.001, 8.0f, 5000},
  };
  char line[512];
  for (const Case& c : cases) {
    FormSettings form = robust();
    form.binSeconds = c.bin;
    int halfWidth = 0;
    const FormCheck refused = checkFormSettings(c.fs, c.fmin, 100.0f, c.trialLength, form, halfWidth);
    ASSERT_EQ(refused.error, FormError::kEstimatorRefused) << c.fs;
    const std::string text = formFailureMessage(refused.failure, c.fs, c.trialLength, form, line,
                                                sizeof line);
    const std::string typed = "The trial length of " + std::to_string(c.trialLength) + " samples";
    EXPECT_EQ(text.rfind(typed, 0), 0u) << text;
    const std::size_t at = text.find("use trials of at least ");
    ASSERT_NE(at, std::string::npos) << text;
    double seconds = 0.0;
    int samples = 0;
    ASSERT_EQ(std::sscanf(text.c_str() + at, "use trials of at least %lf s (%d samples)", &seconds,
                          &samples),
              2)
        << text;
    EXPECT_GE(seconds * c.fs, samples) << text;  // the seconds said are enough
    if (text.find("no Fmin fits") == std::string::npos) {
      // The band as given fits a trial of that length, not one sample less.
      int m = 0;
      EXPECT_EQ(checkFormSettings(c.fs, c.fmin, 100.0f, samples, form, m).error, FormError::kNone)
          << text;
      EXPECT_EQ(checkFormSettings(c.fs, c.fmin, 100.0f, samples - 1, form, m).error,
                FormError::kEstimatorRefused)
          << text;
    } else {
      // The shortest window of any band, in bins, and not one sample less.
      const double w = static_cast<double>(c.fs) * c.bin;
      const int shortestBins = shortestTrialLength(refused.failure.samplingRate);
      int bins = 0;
      ASSERT_TRUE(binCountOf(samples, w, bins));
      EXPECT_EQ(bins, shortestBins) << text;
      ASSERT_TRUE(binCountOf(samples - 1, w, bins));
      EXPECT_LT(bins, shortestBins) << text;
    }
  }
}

TEST(ScoreInForm, RobustRefusalsSayWhy) {
  const TrialSet set = atRate(baseTrials(), 30000.0, 5);
  char line[512];
  struct Case {
    const char* what;
    float fs;
    double bin;
    float fmin, fmax;
    FormError error;
    const char* says;
  };
  const Case cases[] = {
      {"a bin below a sample", 30000.0f, 0.00001, 4.0f, 100.0f, FormError::kBinningRefused,
       "narrower than the time stamps' own resolution"},
      {"a bin too wide for the band", 30000.0f, 0.001, 4.0f, 600.0f, FormError::kBinningRefused,
       "too wide for Fmax = 600 Hz"},
      {"no bin width", 30000.0f, std::nan(""), 4.0f, 100.0f, FormError::kBinningRefused,
       "not a positive finite number"},
      {"the band at the stamps' rate", 30000.0f, 0.001, 4.0f, 16000.0f,
       FormError::kEstimatorRefused, "fs / 2 = 15000 Hz"},
      // Said in the samples given and in seconds, not in the bins scored.
      {"a trial shorter than the binned window", 30000.0f, 0.001, 0.5f, 100.0f,
       FormError::kEstimatorRefused,
       "The trial length of 90000 samples (3 s) at 30000 Hz is shorter than the correlogram "
       "window of 8.192 s (8192 bins of 1 ms) that Fmin = 0.5 Hz needs in the robust form: use "
       "trials of at least 8.192 s (245731 samples)"},
  };
  for (const Case& c : cases) {
    FormSettings form = robust();
    form.binSeconds = c.bin;
    FormScore out;
    EXPECT_EQ(scoreSet(set, 90000, c.fs, form, out, c.fmin, c.fmax), kFailure) << c.what;
    EXPECT_EQ(out.error, c.error) << c.what;
    const std::string text = formScoreMessage(out, line, sizeof line);
    EXPECT_NE(text.find(c.says), std::string::npos) << c.what << ": " << text;

    FormSignificance test;
    SignificanceSettings settings;
    settings.surrogateCount = 2;
    EXPECT_EQ(significanceInForm(set.trains(), set.counts(), set.count(), 90000, c.fs, c.fmin,
                                 c.fmax, form, settings, test),
              kFailure)
        << c.what;
    EXPECT_NE(test.result.error, SignificanceError::kNone) << c.what;
    EXPECT_EQ(test.binning.error != BinningError::kNone, c.error == FormError::kBinningRefused)
        << c.what;
  }
}

// Rates, widths and stamps at their limits: every call either scores or
// says why, and (in the sanitizer build) reaches no undefined behaviour.
TEST(ScoreInForm, ExtremeRatesWidthsAndStampsAreScoredOrRefused) {
  const TrialSet limits = synthetic::setOf({{INT_MIN, -1, 0, 1, INT_MAX}, {}, {5, 5, 5}});
  char line[512];
  for (float fs : {FLT_MAX, FLT_MIN, 1e-30f, 1.0f, 250.0f, 30000.0f}) {
    for (double bin : {DBL_MAX, DBL_MIN, 1e-300, 0.001, 1.0, -0.0}) {
      for (int length : {INT_MAX, 3000, 1}) {
        FormSettings form = robust();
        form.binSeconds = bin;
        FormScore out;
        const Status status = scoreSet(limits, length, fs, form, out, 4.0f, 100.0f);
        if (status == kSuccess) {
          ASSERT_NE(out.estimator, nullptr);
          EXPECT_EQ(out.estimator->samplingRate(), out.rate.rate);
        } else {
          EXPECT_STRNE(formScoreMessage(out, line, sizeof line), "")
              << fs << " " << bin << " " << length;
        }
      }
    }
  }
}

// A rhythm that starts each trial at the same phase is warned of (the
// burst-jitter surrogates keep it); the same rhythm at a phase of its own
// in each trial, and a neuron without one, are not.
TEST(ScoreInForm, ARhythmLockedToTheTrialsStartIsWarnedOf) {
  const int length = 3000;
  const TrialSet locked = synthetic::sineModulatedNeuron(5, 40, length, 1000.0, 15.0, 8.0, 0.8);
  // Each trial cut 0..124 ms later in the same train: its own phase at 8 Hz.
  synthetic::Lcg rng(7);
  TrialSet shifted;
  for (int i = 0; i < 40; ++i) {
    const int shift = static_cast<int>(rng.next() * 125.0);
    std::vector<int> trial;
    for (int s : synthetic::sineModulatedTrain(rng, 0, length + 125, 1000.0, 15.0, 8.0, 0.8))
      if (s >= shift && s - shift < length) trial.push_back(i * length + s - shift);
    shifted.append(trial);
  }
  const TrialSet plain = synthetic::sineModulatedNeuron(9, 40, length, 1000.0, 15.0, 8.0, 0.0);
  struct Case {
    const char* name;
    const TrialSet* set;
    bool warned;
  } cases[] = {{"locked", &locked, true}, {"own phase", &shifted, false}, {"no rhythm", &plain, false}};
  for (const Case& c : cases) {
    FormScore found;
    ASSERT_EQ(scoreSet(*c.set, length, 1000.0f, FormSettings(), found), 0) << c.name;
    const EstimatorDiagnostics& d = found.estimator->diagnostics();
    EXPECT_EQ(d.lockingTrials, 40) << c.name;
    EXPECT_EQ((estimatorWarnings(d) & kWarnLockedToTrials) != 0, c.warned)
        << c.name << " " << d.trialPhaseLocking;
    if (c.warned) {
      EXPECT_GT(d.trialPhaseLocking, 20.0) << c.name;
      char line[512];
      const std::string text = estimatorWarningMessage(kWarnLockedToTrials, d, line, sizeof line);
      EXPECT_EQ(text.rfind("the rhythm has the same phase in every trial", 0), 0u) << text;
    } else {
      EXPECT_LT(d.trialPhaseLocking, 5.0) << c.name;
    }
  }
}

}  // namespace
}  // namespace vantorel
