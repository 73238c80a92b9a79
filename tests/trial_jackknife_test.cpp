#include "scoring/trial_jackknife.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "scoring/oscillation_score_estimator.h"
#include "scoring/score_form.h"
#include "tests/support/bits.h"
#include "tests/support/synthetic_neurons.h"

namespace vantorel {
namespace {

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

JackknifeSettings corrected(int threads = 1, int sumsPerPass = 0) {
  JackknifeSettings settings;
  settings.options.threadCount = threads;
  settings.options.overlapCorrection = true;
  settings.sumsPerPass = sumsPerPass;
  return settings;
}

Status jackknife(const TrialSet& set, const JackknifeSettings& settings, TrialJackknife& out,
                 const ProgressHook& progress = ProgressHook()) {
  return trialJackknife(set.trains(), set.counts(), set.count(), kLength, 1000.0f, 4.0f, 100.0f,
                        settings, progress, out);
}

// Each leave-one-out value is the estimator's on the trials without that
// one, bit for bit; the value of all trials is the estimator's; a trial
// that does not enter the average (empty) is not left out; the interval is
// theta -/+ 1.96 SE of the n values.
TEST(TrialJackknife, LeaveOneOutIsTheEstimatorWithoutThatTrial) {
  std::vector<std::vector<int>> trials = rhythmicTrials(7, 5);
  trials[2].clear();
  const TrialSet set = synthetic::setOf(trials);
  TrialJackknife out;
  ASSERT_EQ(jackknife(set, corrected(), out), kSuccess);
  EXPECT_EQ(out.error, JackknifeError::kNone);
  EXPECT_EQ(out.trials, 6);

  EstimatorOptions options;
  options.overlapCorrection = true;
  OscillationScoreEstimator all(1000.0f);
  all.setOptions(options);
  ASSERT_EQ(all.compute(set.trains(), set.counts(), set.count(), kLength, 4.0f, 100.0f), kSuccess);
  EXPECT_TRUE(sameBits(out.score.value, all.score()));
  EXPECT_TRUE(sameBits(out.frequency.value, all.frequency()));
  EXPECT_DOUBLE_EQ(out.frequencyStep, 1000.0 / (2.0 * all.halfWidth()));

  ASSERT_EQ(out.leftOutScores.size(), trials.size());
  std::vector<double> scores;
  for (std::size_t i = 0; i < trials.size(); ++i) {
    if (trials[i].empty()) {
      EXPECT_EQ(out.leftOutScores[i], kUnsetValue);
      EXPECT_EQ(out.leftOutFrequencies[i], kUnsetValue);
      continue;
    }
    std::vector<std::vector<int>> others = trials;
    others.erase(others.begin() + static_cast<std::ptrdiff_t>(i));
    const TrialSet without = synthetic::setOf(others);
    OscillationScoreEstimator estimator(1000.0f);
    estimator.setOptions(options);
    ASSERT_EQ(estimator.compute(without.trains(), without.counts(), without.count(), kLength,
                                4.0f, 100.0f),
              kSuccess);
    EXPECT_TRUE(sameBits(out.leftOutScores[i], estimator.score())) << "trial " << i;
    EXPECT_TRUE(sameBits(out.leftOutFrequencies[i], estimator.frequency())) << "trial " << i;
    scores.push_back(estimator.score());
  }
  double mean = 0.0;
  for (double s : scores) mean += s;
  mean /= static_cast<double>(scores.size());
  double squares = 0.0;
  for (double s : scores) squares += (s - mean) * (s - mean);
  const double n = static_cast<double>(scores.size());
  const double se = std::sqrt((n - 1.0) / n * squares);
  EXPECT_GT(se, 0.0);
  EXPECT_FLOAT_EQ(out.score.standardError, static_cast<float>(se));
  EXPECT_FLOAT_EQ(out.score.low, static_cast<float>(all.score() - 1.96 * se));
  EXPECT_FLOAT_EQ(out.score.high, static_cast<float>(all.score() + 1.96 * se));
  EXPECT_FLOAT_EQ(out.score.leftOutMin, static_cast<float>(*std::min_element(scores.begin(), scores.end())));
  EXPECT_FLOAT_EQ(out.score.leftOutMax, static_cast<float>(*std::max_element(scores.begin(), scores.end())));
}

// A rhythmic neuron's frequency interval holds its rhythm (to half a step of
// the frequency grid, the resolution of any frequency the scorer gives),
// and both intervals narrow with more trials (the score's relative to the
// score, which itself grows as the noise averages out). A weak rhythm
// (depth 0.3): with 30 trials leaving out some moves the peak off its bin,
// with 120 none does.
TEST(TrialJackknife, RhythmicNeuronIntervalHoldsItsFrequencyAndNarrowsWithTrials) {
  struct Case {
    int trials;
    TrialJackknife out;
  };
  Case cases[] = {{30, {}}, {120, {}}};
  for (Case& c : cases) {
    const TrialSet set = synthetic::setOf(rhythmicTrials(c.trials, 11, 0.3));
    ASSERT_EQ(jackknife(set, corrected(4), c.out), kSuccess) << c.trials;
    const TrialJackknife& out = c.out;
    EXPECT_EQ(out.trials, c.trials);
    const double half = out.frequencyStep / 2.0;
    EXPECT_LE(out.frequency.low - half, 18.0) << c.trials;
    EXPECT_GE(out.frequency.high + half, 18.0) << c.trials;
    EXPECT_LT(out.score.low, out.score.value);
    EXPECT_GT(out.score.high, out.score.value);
    EXPECT_LE(out.score.leftOutMin, out.score.value);
    EXPECT_GE(out.score.leftOutMax, out.score.value);
  }
  const TrialJackknife& few = cases[0].out;
  const TrialJackknife& many = cases[1].out;
  EXPECT_LT((many.score.high - many.score.low) / many.score.value,
            (few.score.high - few.score.low) / few.score.value);
  EXPECT_LT(many.frequency.high - many.frequency.low, few.frequency.high - few.frequency.low);
}

// Fewer than three trials in the average: no interval, the value of all
// trials and n kept; three are enough.
TEST(TrialJackknife, NeedsThreeTrialsInTheAverage) {
  struct Case {
    int withSpikes;
    Status status;
    JackknifeError error;
  };
  const Case cases[] = {{0, kFailure, JackknifeError::kTooFewTrials},
                        {1, kFailure, JackknifeError::kTooFewTrials},
                        {2, kFailure, JackknifeError::kTooFewTrials},
                        {3, kSuccess, JackknifeError::kNone}};
  const std::vector<std::vector<int>> rhythmic = rhythmicTrials(3, 8);
  for (const Case& c : cases) {
    std::vector<std::vector<int>> trials(5);
    for (int i = 0; i < c.withSpikes; ++i) trials[static_cast<std::size_t>(2 * i % 5)] = rhythmic[static_cast<std::size_t>(i)];
    const TrialSet set = synthetic::setOf(trials);
    TrialJackknife out;
    EXPECT_EQ(jackknife(set, corrected(), out), c.status) << c.withSpikes;
    EXPECT_EQ(out.error, c.error) << c.withSpikes;
    EXPECT_EQ(out.trials, c.withSpikes);
    EXPECT_EQ(std::isnan(out.score.low), c.status != kSuccess) << c.withSpikes;
    EXPECT_EQ(std::isnan(out.frequency.high), c.status != kSuccess) << c.withSpikes;
    EXPECT_EQ(out.score.value >= 0.0f, c.withSpikes > 0) << c.withSpikes;
  }
}

// Neither the threads nor the sums a pass forms change a bit.
TEST(TrialJackknife, SameBitsForAnyThreadsAndPassSize) {
  std::vector<std::vector<int>> trials = rhythmicTrials(23, 17);
  trials[4].clear();
  trials[19].clear();
  const TrialSet set = synthetic::setOf(trials);
  TrialJackknife reference;
  ASSERT_EQ(jackknife(set, corrected(1, 1), reference), kSuccess);
  const int hardware = static_cast<int>(std::thread::hardware_concurrency());
  struct Case {
    int threads;
    int sumsPerPass;
  };
  const Case cases[] = {{1, 0}, {1, 21}, {2, 0}, {3, 5}, {8, 0}, {8, 2}, {0, 0}, {hardware + 3, 0}};
  for (const Case& c : cases) {
    TrialJackknife out;
    ASSERT_EQ(jackknife(set, corrected(c.threads, c.sumsPerPass), out), kSuccess);
    const std::string what =
        "threads " + std::to_string(c.threads) + " per pass " + std::to_string(c.sumsPerPass);
    EXPECT_TRUE(sameBits(out.leftOutScores, reference.leftOutScores)) << what;
    EXPECT_TRUE(sameBits(out.leftOutFrequencies, reference.leftOutFrequencies)) << what;
    for (const auto& pair : {std::make_pair(&out.score, &reference.score),
                             std::make_pair(&out.frequency, &reference.frequency)}) {
      EXPECT_EQ(std::memcmp(pair.first, pair.second, sizeof(JackknifeInterval)), 0) << what;
    }
  }
}

// The hook is asked on the calling thread only; a "no" in the first count
// or in the passes stops the jackknife with every value dropped.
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

TEST(TrialJackknife, ProgressHookStopsIt) {
  const TrialSet set = synthetic::setOf(rhythmicTrials(12, 3));
  for (int threads : {1, 4}) {
    Asking counting;
    counting.caller = std::this_thread::get_id();
    TrialJackknife full;
    ASSERT_EQ(jackknife(set, corrected(threads), full, {ask, &counting}), kSuccess);
    EXPECT_FALSE(counting.otherThread);
    EXPECT_EQ(counting.lastTotal, 12 + 12);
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
      TrialJackknife out;
      EXPECT_EQ(jackknife(set, corrected(threads), out, {ask, &stopping}), kFailure);
      EXPECT_EQ(out.error, JackknifeError::kStopped) << threads << " " << stopAt;
      EXPECT_TRUE(out.leftOutScores.empty());
      EXPECT_TRUE(std::isnan(out.score.low));
      EXPECT_FALSE(stopping.otherThread);
    }
  }
}

// What the estimator refuses, the jackknife refuses, with the same reason.
TEST(TrialJackknife, RefusesWhatTheEstimatorRefuses) {
  const TrialSet set = synthetic::setOf(rhythmicTrials(4, 2));
  struct Case {
    int trials;
    int length;
    float fmin;
    float fmax;
    int threads;
    JackknifeError error;
    EstimatorError reason;
  };
  const Case cases[] = {
      {0, kLength, 4.0f, 100.0f, 1, JackknifeError::kRefused, EstimatorError::kNoTrials},
      {4, 0, 4.0f, 100.0f, 1, JackknifeError::kRefused, EstimatorError::kTrialLengthNotPositive},
      {4, kLength, 4.0f, 600.0f, 1, JackknifeError::kRefused, EstimatorError::kBandRefused},
      {4, 500, 4.0f, 100.0f, 1, JackknifeError::kRefused, EstimatorError::kTrialShorterThanWindow},
      {4, kLength, 4.0f, 100.0f, -1, JackknifeError::kInvalidOptions, EstimatorError::kNone},
  };
  for (const Case& c : cases) {
    TrialJackknife out;
    JackknifeSettings settings = corrected(c.threads);
    EXPECT_EQ(trialJackknife(set.trains(), set.counts(), c.trials, c.length, 1000.0f, c.fmin,
                             c.fmax, settings, ProgressHook(), out),
              kFailure);
    EXPECT_EQ(out.error, c.error);
    EXPECT_EQ(out.failure.error, c.reason);
    EXPECT_TRUE(out.leftOutScores.empty());
  }
  TrialJackknife out;
  EXPECT_EQ(trialJackknife(nullptr, set.counts(), 4, kLength, 1000.0f, 4.0f, 100.0f, corrected(),
                           ProgressHook(), out),
            kFailure);
  EXPECT_EQ(out.failure.error, EstimatorError::kMissingArrays);
}

// In the robust form the interval is the jackknife of the binned trials at
// the binned rate, corrected, with the plateau beyond the bounds; the
// classic form refuses to form one.
TEST(TrialJackknife, FormedInTheRobustFormOnly) {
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
  EXPECT_EQ(robust.interval.error, JackknifeError::kNone);
  EXPECT_TRUE(sameBits(robust.interval.score.value, robust.estimator->score()));
  TrialJackknife direct;
  JackknifeSettings robustSettings = corrected();
  robustSettings.options.plateau = PlateauRule::kBeyondBounds;
  ASSERT_EQ(jackknife(synthetic::setOf(rhythmicTrials(9, 4)), robustSettings, direct), kSuccess);
  EXPECT_TRUE(sameBits(robust.interval.leftOutScores, direct.leftOutScores));
  // The plateau is in effect: the bound bins' rule gives other scores.
  TrialJackknife boundBins;
  ASSERT_EQ(jackknife(synthetic::setOf(rhythmicTrials(9, 4)), corrected(), boundBins), kSuccess);
  EXPECT_FALSE(sameBits(boundBins.leftOutScores, direct.leftOutScores));
  EXPECT_EQ(std::memcmp(&robust.interval.frequency, &direct.frequency, sizeof direct.frequency), 0);

  form.interval = false;
  FormScore plain;
  ASSERT_EQ(scoreInForm(set.trains(), set.counts(), set.count(), 30 * kLength, 30000.0f, 4.0f,
                        100.0f, form, EstimatorOptions(), ProgressHook(), plain),
            kSuccess);
  EXPECT_EQ(plain.interval.error, JackknifeError::kNotAsked);
  EXPECT_TRUE(plain.interval.leftOutScores.empty());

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

// A stop during the robust form's jackknife ends the call as a stop.
TEST(TrialJackknife, StoppedInTheRobustForm) {
  const TrialSet set = synthetic::setOf(rhythmicTrials(6, 9));
  FormSettings form;
  form.form = ScoreForm::kRobust;
  form.interval = true;
  // The estimator asks 6 times; the jackknife's third question says no.
  Asking stopping;
  stopping.caller = std::this_thread::get_id();
  stopping.stopAt = 8;
  FormScore out;
  EXPECT_EQ(scoreInForm(set.trains(), set.counts(), set.count(), kLength, 1000.0f, 4.0f, 100.0f,
                        form, EstimatorOptions(), {ask, &stopping}, out),
            kFailure);
  EXPECT_EQ(out.error, FormError::kIntervalFailed);
  EXPECT_EQ(out.interval.error, JackknifeError::kStopped);
  EXPECT_EQ(out.failure.error, EstimatorError::kStopped);
  char message[256];
  EXPECT_STREQ(formScoreMessage(out, message, sizeof message), "The computation was stopped.");
}

}  // namespace
}  // namespace vantorel
