#include "scoring/trial_bootstrap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "scoring/oscillation_score_estimator.h"
#include "scoring/score_form.h"
#include "scoring/spike_surrogates.h"
#include "tests/support/bits.h"
#include "tests/support/synthetic_neurons.h"

namespace vantorel {
namespace {

// The plain 128-bit product, to check the library's draw against.
__extension__ typedef unsigned __int128 Wide;

using testing::sameBits;

constexpr int kLength = 3000;  // 3 s at 1 kHz

// A 1 kHz neuron firing at 20 Hz with an 18 Hz rhythm of depth `depth` in
// trials of 3 s, each trial's stamps from 0.
std::vector<std::vector<int>> rhythmicTrials(int trials, std::uint64_t seed,
                                             double depth = 0.5) {
  std::vector<std::vector<int>> set = synthetic::trialsOf(
      synthetic::sineModulatedNeuron(seed, trials, kLength, 1000.0, 20.0, 18.0, depth));
  for (std::size_t i = 0; i < set.size(); ++i)
    for (int& s : set[i]) s -= static_cast<int>(i) * kLength;
  return set;
}

BootstrapSettings corrected(int threads = 1, int sumsPerPass = 0) {
  BootstrapSettings settings;
  settings.options.threadCount = threads;
  settings.options.overlapCorrection = true;
  settings.sumsPerPass = sumsPerPass;
  return settings;
}

Status bootstrap(const TrialSet& set, const BootstrapSettings& settings, TrialBootstrap& out,
                 const ProgressHook& progress = ProgressHook()) {
  return trialBootstrap(set.trains(), set.counts(), set.count(), kLength, 1000.0f, 4.0f, 100.0f,
                        settings, progress, out);
}

// The trials resample b draws, in trial order, each as often as drawn: the
// stream the header states.
std::vector<std::vector<int>> drawnTrials(const std::vector<std::vector<int>>& trials,
                                          std::uint64_t seed, std::uint64_t b) {
  std::vector<std::size_t> qualifying;
  for (std::size_t i = 0; i < trials.size(); ++i)
    if (!trials[i].empty()) qualifying.push_back(i);
  const std::uint64_t n = qualifying.size();
  std::vector<int> times(n, 0);
  const std::uint64_t stream = splitmix64(splitmix64(seed) ^ b);
  for (std::uint64_t j = 0; j < n; ++j)
    ++times[static_cast<std::size_t>(
        (static_cast<Wide>(splitmix64(stream + j)) * n) >> 64)];
  std::vector<std::vector<int>> drawn;
  for (std::size_t p = 0; p < n; ++p)
    for (int t = 0; t < times[p]; ++t) drawn.push_back(trials[qualifying[p]]);
  return drawn;
}

// Each resample's values are the estimator's on the trials it drew, bit for
// bit; the value of all trials is the estimator's; a trial that does not
// enter the average (empty) is never drawn; the bounds are the 5th smallest
// and 5th largest of the 199.
TEST(TrialBootstrap, EachResampleIsTheEstimatorOnTheTrialsItDrew) {
  std::vector<std::vector<int>> trials = rhythmicTrials(7, 5);
  trials[2].clear();
  const TrialSet set = synthetic::setOf(trials);
  TrialBootstrap out;
  ASSERT_EQ(bootstrap(set, corrected(), out), kSuccess);
  EXPECT_EQ(out.error, BootstrapError::kNone);
  EXPECT_EQ(out.trials, 6);
  EXPECT_EQ(out.resamples, kBootstrapResamples);

  EstimatorOptions options;
  options.overlapCorrection = true;
  OscillationScoreEstimator all(1000.0f);
  all.setOptions(options);
  ASSERT_EQ(all.compute(set.trains(), set.counts(), set.count(), kLength, 4.0f, 100.0f), kSuccess);
  EXPECT_TRUE(sameBits(out.score.value, all.score()));
  EXPECT_TRUE(sameBits(out.frequency.value, all.frequency()));
  EXPECT_DOUBLE_EQ(out.frequencyStep, 1000.0 / (2.0 * all.halfWidth()));

  ASSERT_EQ(out.resampledScores.size(), static_cast<std::size_t>(kBootstrapResamples));
  for (std::uint64_t b : {0u, 1u, 57u, 198u}) {
    const TrialSet drawn = synthetic::setOf(drawnTrials(trials, kBootstrapDefaultSeed, b));
    ASSERT_EQ(drawn.count(), 6);
    OscillationScoreEstimator estimator(1000.0f);
    estimator.setOptions(options);
    ASSERT_EQ(estimator.compute(drawn.trains(), drawn.counts(), drawn.count(), kLength, 4.0f,
                                100.0f),
              kSuccess);
    EXPECT_TRUE(sameBits(out.resampledScores[b], estimator.score())) << "resample " << b;
    EXPECT_TRUE(sameBits(out.resampledFrequencies[b], estimator.frequency())) << "resample " << b;
  }
  std::vector<float> scores = out.resampledScores;
  std::sort(scores.begin(), scores.end());
  ASSERT_GE(scores.front(), 0.0f);
  if (out.undetermined == UndeterminedReason::kNone) {
    const double shift = out.score.value - scores[scores.size() / 2];
    EXPECT_FLOAT_EQ(out.score.low, static_cast<float>(scores[4] + shift));
    EXPECT_FLOAT_EQ(out.score.high, static_cast<float>(scores[scores.size() - 5] + shift));
  }
  // Another seed, other draws.
  BootstrapSettings reseeded = corrected();
  reseeded.seed = 2;
  TrialBootstrap other;
  ASSERT_EQ(bootstrap(set, reseeded, other), kSuccess);
  EXPECT_FALSE(sameBits(other.resampledScores, out.resampledScores));
}

// A rhythmic neuron's frequency interval holds its rhythm (to half a step of
// the frequency grid, the resolution of any frequency the scorer gives) and
// lies within the band; both intervals narrow with more trials (the score's
// relative to the score). A neuron without a rhythm has a peak that wanders
// over the band: not determined, NaN bounds, never below 0 Hz.
TEST(TrialBootstrap, RhythmicIntervalHoldsItsFrequencyAndAWanderingPeakIsNotDetermined) {
  struct Case {
    int trials;
    TrialBootstrap out;
  };
  Case cases[] = {{30, {}}, {120, {}}};
  for (Case& c : cases) {
    const TrialSet set = synthetic::setOf(rhythmicTrials(c.trials, 11, 0.5));
    ASSERT_EQ(bootstrap(set, corrected(4), c.out), kSuccess) << c.trials;
    const TrialBootstrap& out = c.out;
    EXPECT_EQ(out.trials, c.trials);
    ASSERT_EQ(out.undetermined, UndeterminedReason::kNone) << c.trials;
    const double half = out.frequencyStep / 2.0;
    EXPECT_LE(out.frequency.low - half, 18.0) << c.trials;
    EXPECT_GE(out.frequency.high + half, 18.0) << c.trials;
    EXPECT_GT(out.frequency.low, 4.0f);
    EXPECT_LT(out.frequency.high, 100.0f);
    EXPECT_LE(out.score.low, out.score.value);
    EXPECT_GE(out.score.high, out.score.value);
  }
  const TrialBootstrap& few = cases[0].out;
  const TrialBootstrap& many = cases[1].out;
  EXPECT_LT((many.score.high - many.score.low) / many.score.value,
            (few.score.high - few.score.low) / few.score.value);
  EXPECT_LE(many.frequency.high - many.frequency.low, few.frequency.high - few.frequency.low);

  const TrialSet flat = synthetic::setOf(rhythmicTrials(30, 12, 0.0));
  TrialBootstrap none;
  ASSERT_EQ(bootstrap(flat, corrected(4), none), kSuccess);
  EXPECT_NE(none.undetermined, UndeterminedReason::kNone);
  EXPECT_TRUE(std::isnan(none.frequency.low) && std::isnan(none.frequency.high));
  EXPECT_TRUE(std::isnan(none.score.low) && std::isnan(none.score.high));
  EXPECT_GE(none.foundLow, 3.9f);
  EXPECT_LE(none.foundLow, none.foundHigh);
}

// Fewer than three trials in the average: no interval, the value of all
// trials and n kept; three are enough.
TEST(TrialBootstrap, NeedsThreeTrialsInTheAverage) {
  struct Case {
    int withSpikes;
    Status status;
    BootstrapError error;
  };
  const Case cases[] = {{0, kFailure, BootstrapError::kTooFewTrials},
                        {1, kFailure, BootstrapError::kTooFewTrials},
                        {2, kFailure, BootstrapError::kTooFewTrials},
                        {3, kSuccess, BootstrapError::kNone}};
  const std::vector<std::vector<int>> rhythmic = rhythmicTrials(3, 8);
  for (const Case& c : cases) {
    std::vector<std::vector<int>> trials(5);
    for (int i = 0; i < c.withSpikes; ++i) trials[static_cast<std::size_t>(2 * i % 5)] = rhythmic[static_cast<std::size_t>(i)];
    const TrialSet set = synthetic::setOf(trials);
    TrialBootstrap out;
    EXPECT_EQ(bootstrap(set, corrected(), out), c.status) << c.withSpikes;
    EXPECT_EQ(out.error, c.error) << c.withSpikes;
    EXPECT_EQ(out.trials, c.withSpikes);
    if (c.status != kSuccess) {
      EXPECT_TRUE(std::isnan(out.score.low)) << c.withSpikes;
      EXPECT_TRUE(std::isnan(out.frequency.high)) << c.withSpikes;
      EXPECT_TRUE(out.resampledScores.empty()) << c.withSpikes;
    } else {
      EXPECT_EQ(out.resamples, kBootstrapResamples);
    }
    EXPECT_EQ(out.score.value >= 0.0f, c.withSpikes > 0) << c.withSpikes;
  }
}

// Neither the threads nor the sums a pass forms change a bit.
TEST(TrialBootstrap, SameBitsForAnyThreadsAndPassSize) {
  std::vector<std::vector<int>> trials = rhythmicTrials(23, 17);
  trials[4].clear();
  trials[19].clear();
  const TrialSet set = synthetic::setOf(trials);
  TrialBootstrap reference;
  ASSERT_EQ(bootstrap(set, corrected(1, 1), reference), kSuccess);
  const int hardware = static_cast<int>(std::thread::hardware_concurrency());
  struct Case {
    int threads;
    int sumsPerPass;
  };
  const Case cases[] = {{1, 0}, {1, 21}, {2, 0}, {3, 5}, {8, 0}, {8, 2}, {0, 0}, {hardware + 3, 0}};
  for (const Case& c : cases) {
    TrialBootstrap out;
    ASSERT_EQ(bootstrap(set, corrected(c.threads, c.sumsPerPass), out), kSuccess);
    const std::string what =
        "threads " + std::to_string(c.threads) + " per pass " + std::to_string(c.sumsPerPass);
    EXPECT_TRUE(sameBits(out.resampledScores, reference.resampledScores)) << what;
    EXPECT_TRUE(sameBits(out.resampledFrequencies, reference.resampledFrequencies)) << what;
    for (const auto& pair : {std::make_pair(&out.score, &reference.score),
                             std::make_pair(&out.frequency, &reference.frequency)}) {
      EXPECT_EQ(std::memcmp(pair.first, pair.second, sizeof(BootstrapInterval)), 0) << what;
    }
  }
}

// The hook is asked on the calling thread only; a "no" in the first count
// or in the passes stops the bootstrap with every value dropped.
struct Asking {
  std::thread::id caller;
  int calls = 0;
  int stopAt = -1;
  bool otherThread = false;
  std::int64_t lastTotal = 0;
};

bool ask(void* context, std::int64_t done, std::int64_t total) {
  Asking& a = *static_cast<Asking*>(context);
  if (std::this_thread::get_id() != a.caller) a.otherThread = true;
  if (done > total) a.otherThread = true;  // never past the total
  a.lastTotal = total;
  return a.calls++ != a.stopAt;
}

TEST(TrialBootstrap, ProgressHookStopsIt) {
  const TrialSet set = synthetic::setOf(rhythmicTrials(12, 3));
  for (int threads : {1, 4}) {
    Asking counting;
    counting.caller = std::this_thread::get_id();
    TrialBootstrap full;
    ASSERT_EQ(bootstrap(set, corrected(threads), full, {ask, &counting}), kSuccess);
    EXPECT_FALSE(counting.otherThread);
    EXPECT_EQ(counting.lastTotal, 12 + kBootstrapResamples);
    // Every trial is counted once first, then the calling thread asks
    // before it claims a block (and alone, before each trial of every pass).
    EXPECT_GT(counting.calls, threads == 1 ? 12 + 4 * 12 : 12);
    // Where the calling thread is bound to ask: in the first count, before
    // its first claim, and (alone) anywhere.
    std::vector<int> stops = {0, 5, 11, 12};
    if (threads == 1) stops.push_back(counting.calls / 2);
    for (int stopAt : stops) {
      Asking stopping;
      stopping.caller = std::this_thread::get_id();
      stopping.stopAt = stopAt;
      TrialBootstrap out;
      EXPECT_EQ(bootstrap(set, corrected(threads), out, {ask, &stopping}), kFailure);
      EXPECT_EQ(out.error, BootstrapError::kStopped) << threads << " " << stopAt;
      EXPECT_TRUE(out.resampledScores.empty());
      EXPECT_TRUE(std::isnan(out.score.low));
      EXPECT_FALSE(stopping.otherThread);
    }
  }
}

// What the estimator refuses, the bootstrap refuses, with the same reason.
TEST(TrialBootstrap, RefusesWhatTheEstimatorRefuses) {
  const TrialSet set = synthetic::setOf(rhythmicTrials(4, 2));
  struct Case {
    int trials;
    int length;
    float fmin;
    float fmax;
    int threads;
    BootstrapError error;
    EstimatorError reason;
  };
  const Case cases[] = {
      {0, kLength, 4.0f, 100.0f, 1, BootstrapError::kRefused, EstimatorError::kNoTrials},
      {4, 0, 4.0f, 100.0f, 1, BootstrapError::kRefused, EstimatorError::kTrialLengthNotPositive},
      {4, kLength, 4.0f, 600.0f, 1, BootstrapError::kRefused, EstimatorError::kBandRefused},
      {4, 500, 4.0f, 100.0f, 1, BootstrapError::kRefused, EstimatorError::kTrialShorterThanWindow},
      {4, kLength, 4.0f, 100.0f, -1, BootstrapError::kInvalidOptions, EstimatorError::kNone},
  };
  for (const Case& c : cases) {
    TrialBootstrap out;
    BootstrapSettings settings = corrected(c.threads);
    EXPECT_EQ(trialBootstrap(set.trains(), set.counts(), c.trials, c.length, 1000.0f, c.fmin,
                             c.fmax, settings, ProgressHook(), out),
              kFailure);
    EXPECT_EQ(out.error, c.error);
    EXPECT_EQ(out.failure.error, c.reason);
    EXPECT_TRUE(out.resampledScores.empty());
  }
  TrialBootstrap out;
  EXPECT_EQ(trialBootstrap(nullptr, set.counts(), 4, kLength, 1000.0f, 4.0f, 100.0f, corrected(),
                           ProgressHook(), out),
            kFailure);
  EXPECT_EQ(out.failure.error, EstimatorError::kMissingArrays);
}

// In the robust form the interval is the bootstrap of the binned trials at
// the binned rate, corrected, with the plateau beyond the bounds; the
// classic form refuses to form one.
TEST(TrialBootstrap, FormedInTheRobustFormOnly) {
  // The 1 kHz trials at 30 kHz: stamp s at 30 s + 7, in the same 1 ms bin.
  std::vector<std::vector<int>> fine = rhythmicTrials(9, 4);
  for (std::vector<int>& trial : fine)
    for (int& s : trial) s = 30 * s + 7;
  const TrialSet set = synthetic::setOf(fine);
  FormSettings form;
  form.form = ScoreForm::kRobust;
  form.interval = true;
  FormScore robust;
  ASSERT_EQ(scoreInForm(set.trains(), set.counts(), set.count(), 30 * kLength, 30000.0f, 4.0f,
                        100.0f, form, EstimatorOptions(), ProgressHook(), robust),
            kSuccess);
  EXPECT_EQ(robust.interval.error, BootstrapError::kNone);
  EXPECT_TRUE(sameBits(robust.interval.score.value, robust.estimator->score()));
  TrialBootstrap direct;
  BootstrapSettings robustSettings = corrected();
  robustSettings.options.plateau = PlateauRule::kBeyondBounds;
  robustSettings.options.window = WindowRule::kTrials;
  ASSERT_EQ(bootstrap(synthetic::setOf(rhythmicTrials(9, 4)), robustSettings, direct), kSuccess);
  EXPECT_TRUE(sameBits(robust.interval.resampledScores, direct.resampledScores));
  // The plateau is in effect: the bound bins' rule gives other scores.
  TrialBootstrap boundBins;
  ASSERT_EQ(bootstrap(synthetic::setOf(rhythmicTrials(9, 4)), corrected(), boundBins), kSuccess);
  EXPECT_FALSE(sameBits(boundBins.resampledScores, direct.resampledScores));
  EXPECT_EQ(std::memcmp(&robust.interval.frequency, &direct.frequency, sizeof direct.frequency), 0);

  form.interval = false;
  FormScore plain;
  ASSERT_EQ(scoreInForm(set.trains(), set.counts(), set.count(), 30 * kLength, 30000.0f, 4.0f,
                        100.0f, form, EstimatorOptions(), ProgressHook(), plain),
            kSuccess);
  EXPECT_EQ(plain.interval.error, BootstrapError::kNotAsked);
  EXPECT_TRUE(plain.interval.resampledScores.empty());

  form.form = ScoreForm::kClassic;
  form.interval = true;
  FormScore classic;
  EXPECT_EQ(scoreInForm(set.trains(), set.counts(), set.count(), 30 * kLength, 30000.0f, 4.0f,
                        100.0f, form, EstimatorOptions(), ProgressHook(), classic),
            kFailure);
  EXPECT_EQ(classic.error, FormError::kIntervalRefused);
  EXPECT_EQ(classic.estimator, nullptr);
  char message[256];
  EXPECT_STREQ(formScoreMessage(classic, message, sizeof message),
               "The interval over trials is formed in the robust form only.");
}

// A stop during the robust form's bootstrap ends the call as a stop.
TEST(TrialBootstrap, StoppedInTheRobustForm) {
  const TrialSet set = synthetic::setOf(rhythmicTrials(6, 9));
  FormSettings form;
  form.form = ScoreForm::kRobust;
  form.interval = true;
  // The estimator asks 6 times; the bootstrap's third question says no.
  Asking stopping;
  stopping.caller = std::this_thread::get_id();
  stopping.stopAt = 8;
  FormScore out;
  EXPECT_EQ(scoreInForm(set.trains(), set.counts(), set.count(), kLength, 1000.0f, 4.0f, 100.0f,
                        form, EstimatorOptions(), {ask, &stopping}, out),
            kFailure);
  EXPECT_EQ(out.error, FormError::kIntervalFailed);
  EXPECT_EQ(out.interval.error, BootstrapError::kStopped);
  EXPECT_EQ(out.failure.error, EstimatorError::kStopped);
  char message[256];
  EXPECT_STREQ(formScoreMessage(out, message, sizeof message), "The computation was stopped.");
}

}  // namespace
}  // namespace vantorel
