#include "scoring/surrogate_significance.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "scoring/available_cores.h"
#include "scoring/burst_jitter.h"
#include "scoring/oscillation_score_estimator.h"
#include "tests/support/bits.h"
#include "tests/support/synthetic_neurons.h"

namespace vantorel {
namespace {


// Spike stamps and trial lengths are counted in samples, so at this rate one stamp is 1 ms and a
// length of 2000 is 2 s.
constexpr float kFs = 1000.0f;

// Small and quick: 6 trials of 2 s, band 12..100 Hz (M = 256).
struct Small {
  static constexpr int kLength = 2000;
  static constexpr float kFmin = 12.0f;
  static constexpr float kFmax = 100.0f;
  // Inside this struct kLength is 2000, not the namespace constant of 3000. The rate swings
  // between 30 * (1 - 0.8) = 6 and 30 * (1 + 0.8) = 54 spikes/s, 40 times a second.
  static TrialSet neuron() { return synthetic::sineModulatedNeuron(3, 6, kLength, kFs, 30.0, 40.0, 0.8); }
};

// As in a recording: 20 trials of 3 s at 1 kHz, band 4..100 Hz (M = 1024).
constexpr int kTrials = 20;
constexpr int kLength = 3000;
constexpr float kFmin = 4.0f;
constexpr float kFmax = 100.0f;

// Hands back the status without judging it, so the caller can assert success in its own way. The
// set must outlive the call, because only pointers into it are passed on.
Status run(const TrialSet& set, int length, float fmin, float fmax,
           const SignificanceSettings& settings, SignificanceResult& result) {
  return surrogateSignificance(set.trains(), set.counts(), set.count(), length, kFs,
                               fmin, fmax, settings, result);
}

// Uses EXPECT rather than ASSERT because a fatal gtest assertion can only stand in a function that
// returns void. After a failure the test therefore goes on with whatever the result holds.
SignificanceResult runSmall(const SignificanceSettings& settings) {
  SignificanceResult result;
  // The temporary neuron lives until the end of this full expression, so the pointers that run
  // takes from it stay valid for the whole call.
  EXPECT_EQ(run(Small::neuron(), Small::kLength, Small::kFmin, Small::kFmax, settings, result), 0)
      << significanceMessage(result.error);
  return result;
}

SignificanceResult runFull(const TrialSet& set, SurrogateKind kind, int jitter) {
  SignificanceSettings settings;
  settings.surrogateCount = 200;
  settings.kind = kind;
  settings.jitter = jitter;
  settings.threadCount = 4;
  SignificanceResult result;
  EXPECT_EQ(run(set, kLength, kFmin, kFmax, settings, result), 0)
      << significanceMessage(result.error);
  return result;
}

using testing::sameBits;

// Every field, to the bit (NaN included), apart from the thread count.
void expectSameBits(const SignificanceResult& a, const SignificanceResult& b) {
  EXPECT_EQ(a.error, b.error);
  EXPECT_TRUE(sameBits(a.score, b.score));
  EXPECT_TRUE(sameBits(a.confidence, b.confidence));
  EXPECT_TRUE(sameBits(a.frequency, b.frequency));
  EXPECT_TRUE(sameBits(a.surrogateMean, b.surrogateMean));
  EXPECT_TRUE(sameBits(a.surrogateSd, b.surrogateSd));
  EXPECT_TRUE(sameBits(a.z, b.z));
  EXPECT_TRUE(sameBits(a.pValue, b.pValue));
  EXPECT_EQ(a.exceedances, b.exceedances);
  EXPECT_EQ(a.unscorable, b.unscorable);
  EXPECT_EQ(a.surrogatesUsed, b.surrogatesUsed);
  EXPECT_EQ(a.stoppedEarly, b.stoppedEarly);
  EXPECT_EQ(a.untestable, b.untestable);
  ASSERT_EQ(a.surrogateScores.size(), b.surrogateScores.size());
  EXPECT_EQ(std::memcmp(a.surrogateScores.data(), b.surrogateScores.data(),
                        a.surrogateScores.size() * sizeof(float)),
            0);
}

// Tells whether a result carries no outcome. The error is not looked at, so a refused call can
// count as empty while it still says why. NaN fields need isnan, and confidence is empty at 0
// rather than at kUnsetValue.
bool isEmpty(const SignificanceResult& r) {
  return r.score == kUnsetValue && r.confidence == 0.0f && r.frequency == kUnsetValue &&
         std::isnan(r.surrogateMean) && std::isnan(r.surrogateSd) && std::isnan(r.z) &&
         std::isnan(r.pValue) && r.exceedances == 0 && r.unscorable == 0 &&
         r.threadsUsed == 0 && r.surrogateScores.empty();
}

TEST(SurrogateSignificance, SameSeedGivesTheSameBitsForAnyThreadCount) {
  for (SurrogateKind kind : {SurrogateKind::kIsiShuffle, SurrogateKind::kJitter}) {
    SignificanceSettings settings;
    settings.surrogateCount = 24;
    settings.kind = kind;
    // Set for both kinds, though only kJitter needs it: that kind refuses a jitter of 0 as invalid
    // settings.
    settings.jitter = 12;
    settings.threadCount = 1;
    const SignificanceResult reference = runSmall(settings);
    EXPECT_EQ(reference.threadsUsed, 1);
    // A second run with one thread comes first, so that a difference between two identical calls
    // is not mistaken for an effect of threading.
    expectSameBits(runSmall(settings), reference);
    // Five workers cannot share 24 surrogates evenly, so an uneven split is covered as well as the
    // even one with two.
    for (int threads : {2, 5}) {
      settings.threadCount = threads;
      const SignificanceResult parallel = runSmall(settings);
      EXPECT_EQ(parallel.threadsUsed, threads);
      expectSameBits(parallel, reference);
    }
    // The surrogates are not all alike, and another seed draws others.
    const std::set<float> distinct(reference.surrogateScores.begin(),
                                   reference.surrogateScores.end());
    // More than half of the 24 scores must be distinct; a few ties between surrogates are
    // tolerated.
    EXPECT_GT(distinct.size(), 12u);
    // The reference ran with the default seed, so this check needs that default to be something
    // other than 2.
    settings.seed = 2;
    EXPECT_NE(runSmall(settings).surrogateScores, reference.surrogateScores);
  }
}

// Rebuilds the run by hand: sort a copy, make surrogate k from the seed and k alone, score it.
// Agreement at each index shows that a score belongs to its k, whichever of the three workers
// computed it.
TEST(SurrogateSignificance, ReportsTheEstimatorsScoresOfTheTrialsAndOfEachSurrogate) {
  const TrialSet set = Small::neuron();
  SignificanceSettings settings;
  settings.surrogateCount = 6;
  settings.seed = 77;
  settings.threadCount = 3;
  for (SurrogateKind kind : {SurrogateKind::kIsiShuffle, SurrogateKind::kJitter}) {
    settings.kind = kind;
    settings.jitter = 20;
    const SignificanceResult result = runSmall(settings);
    // One estimator scores the trials and then six surrogates in turn, so the comparison also
    // needs compute to carry nothing over from one call to the next.
    OscillationScoreEstimator estimator(kFs);
    ASSERT_EQ(estimator.compute(set.trains(), set.counts(), set.count(),
                                Small::kLength, Small::kFmin, Small::kFmax),
              0);
    // Exact equality is meant here: both sides come from the same computation on the same trials,
    // so no rounding difference is allowed for.
    EXPECT_EQ(result.score, estimator.score());
    EXPECT_EQ(result.confidence, estimator.confidence());
    EXPECT_EQ(result.frequency, estimator.frequency());

    TrialSet sorted;
    ASSERT_EQ(copySortedTrials(set.trains(), set.counts(), set.count(), sorted),
              TrialCopyError::kNone);
    // Both buffers are reused over the six draws, so makeSurrogate has to replace their contents.
    // Were it to append, the scores from k = 1 on would no longer match.
    TrialSet surrogate;
    std::vector<std::int64_t> scratch;
    ASSERT_EQ(result.surrogateScores.size(), 6u);
    for (int k = 0; k < 6; ++k) {
      // The literals 20 and 77 repeat settings.jitter and settings.seed above and must be changed
      // together with them.
      ASSERT_EQ(makeSurrogate(sorted, kind, 20, Small::kLength, 77, static_cast<std::uint64_t>(k),
                              surrogate, scratch),
                0);
      ASSERT_EQ(estimator.compute(surrogate.trains(), surrogate.counts(),
                                  surrogate.count(), Small::kLength, Small::kFmin,
                                  Small::kFmax),
                0);
      EXPECT_EQ(result.surrogateScores[static_cast<std::size_t>(k)], estimator.score()) << k;
    }
  }
}

// The workers' fast compute (average only, nothing but the score described,
// one scorer and the estimator's storage kept over all surrogates) scores
// each surrogate as a fresh, full compute of it does, in the classic and
// in the robust form's options, for the kinds that make their surrogates
// differently.
TEST(SurrogateSignificance, EachSurrogateScoresAsAFreshFullCompute) {
  struct Case {
    SurrogateKind kind;
    bool robust;  // the overlap correction and the plateau beyond the bounds
  };
  const Case cases[] = {{SurrogateKind::kIsiShuffle, false},
                        {SurrogateKind::kIsiShuffle, true},
                        {SurrogateKind::kBurstJitter, true},
                        {SurrogateKind::kBurstJitter, false}};
  const TrialSet set = Small::neuron();
  TrialSet sorted;
  ASSERT_EQ(copySortedTrials(set.trains(), set.counts(), set.count(), sorted),
            TrialCopyError::kNone);
  for (const Case& c : cases) {
    SignificanceSettings settings;
    settings.surrogateCount = 8;
    settings.seed = 5;
    settings.threadCount = 2;
    settings.kind = c.kind;
    settings.overlapCorrection = c.robust;
    settings.plateau = c.robust ? PlateauRule::kBeyondBounds : PlateauRule::kBoundBins;
    std::vector<float> scores(8, -2.0f);
    int used = 0;
    ASSERT_EQ(scoreSurrogates(sorted, Small::kLength, kFs, Small::kFmin, Small::kFmax, settings,
                              scores.data(), used),
              SignificanceError::kNone);
    BurstJitterModel model;
    if (c.kind == SurrogateKind::kBurstJitter) {
      ASSERT_EQ(prepareBurstJitter(sorted, Small::kLength, kFs, Small::kFmin, Small::kFmax, model),
                BurstJitterError::kNone);
    }
    TrialSet surrogate;
    std::vector<std::int64_t> intervals;
    BurstJitterScratch scratch;
    for (int k = 0; k < 8; ++k) {
      const std::uint64_t index = static_cast<std::uint64_t>(k);
      ASSERT_EQ(c.kind == SurrogateKind::kBurstJitter
                    ? makeSurrogate(sorted, model, 5, index, surrogate, scratch)
                    : makeSurrogate(sorted, c.kind, 0, Small::kLength, 5, index, surrogate,
                                    intervals),
                0);
      OscillationScoreEstimator fresh(kFs);
      EstimatorOptions options;
      options.overlapCorrection = c.robust;
      options.plateau = settings.plateau;
      ASSERT_EQ(fresh.setOptions(options), 0);
      ASSERT_EQ(fresh.compute(surrogate.trains(), surrogate.counts(), surrogate.count(),
                              Small::kLength, Small::kFmin, Small::kFmax),
                0);
      EXPECT_GT(fresh.score(), 0.0f);
      EXPECT_TRUE(testing::sameBits(scores[static_cast<std::size_t>(k)], fresh.score()))
          << surrogateKindName(c.kind) << (c.robust ? " robust" : "") << " surrogate " << k;
    }
  }
}

// Recomputes the summary from the returned scores with plain loops, independently of
// summariseSurrogateScores.
TEST(SurrogateSignificance, SummaryFollowsFromTheSurrogateScores) {
  SignificanceSettings settings;
  settings.surrogateCount = 40;
  const SignificanceResult r = runSmall(settings);
  ASSERT_EQ(r.surrogateScores.size(), 40u);
  double sum = 0.0;
  int exceedances = 0;
  for (float s : r.surrogateScores) {
    // Unscorable surrogates carry a negative score. Ruling them out here lets the divisors below
    // use the full 40.
    ASSERT_GE(s, 0.0f);
    sum += s;
    // A tie counts as an exceedance, which can only raise the p-value.
    if (s >= r.score) ++exceedances;
  }
  const double mean = sum / 40.0;
  double squares = 0.0;
  for (float s : r.surrogateScores) squares += (s - mean) * (s - mean);
  // This is the sample standard deviation, with n - 1 = 39 as its divisor.
  const double sd = std::sqrt(squares / 39.0);
  EXPECT_NEAR(r.surrogateMean, mean, 1e-12 * mean);
  EXPECT_NEAR(r.surrogateSd, sd, 1e-12 * sd);
  // The tolerance is absolute and wider than those above, because the subtraction can cancel
  // leading digits and the quotient may lie near zero.
  EXPECT_NEAR(r.z, (r.score - mean) / sd, 1e-9);
  EXPECT_EQ(r.exceedances, exceedances);
  // The trials count as one more draw, so p is (1 + exceedances) / (K + 1). With no exceedance it
  // is 1/41, about 0.024, and it can never reach 0.
  EXPECT_EQ(r.pValue, (1.0 + exceedances) / 41.0);
  EXPECT_EQ(r.unscorable, 0);
}

TEST(SummariseSurrogateScores, DegenerateScoreSets) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const float fnan = std::numeric_limits<float>::quiet_NaN();
  // Takes a score and its surrogate scores, then the expected summary, where NaN means that NaN is
  // required. Unscorable entries leave the mean and sd but stay in the divisor of p: for score 2
  // against {1, -1, 3} the mean is 2, only 3 reaches the score, and p = (1 + 1) / (3 + 1) = 0.5.
  // For score 2 against {1, 2, 3, 0} the squared deviations sum to 5, so sd = sqrt(5/3), and p =
  // (1 + 2) / 5 = 0.6. A single scorable entry has no sd, hence no z, but still a p.
  struct Case {
    const char* what;
    float score;
    std::vector<float> scores;
    double mean, sd, z, p;
    int exceedances, unscorable;
    UntestableReason untestable;
  };
  using U = UntestableReason;
  // Surrogates that all scored alike, or none scorable: the test cannot
  // tell, so p and z are NaN with the reason; the counts stay.
  const Case cases[] = {
      {"all equal to the score", 2.0f, {2, 2, 2}, 2, 0, nan, nan, 3, 0, U::kSurrogatesAllAlike},
      {"all equal, below", 3.0f, {2, 2, 2}, 2, 0, nan, nan, 0, 0, U::kSurrogatesAllAlike},
      {"all equal, above", 1.0f, {2, 2, 2}, 2, 0, nan, nan, 3, 0, U::kSurrogatesAllAlike},
      {"all equal among unscorable", 1.0f, {2, -1, 2}, 2, 0, nan, nan, 2, 1, U::kSurrogatesAllAlike},
      {"one scorable", 1.0f, {-1, 4, -1}, 4, nan, nan, 0.5, 1, 2, U::kNone},
      {"none scorable", 0.0f, {-1, -1, fnan, -1}, nan, nan, nan, nan, 0, 4, U::kNoScorableSurrogate},
      {"unscorable left out", 2.0f, {1, -1, 3}, 2, std::sqrt(2.0), 0, 0.5, 1, 1, U::kNone},
      {"a tie counts", 2.0f, {1, 2, 3, 0}, 1.5, std::sqrt(5.0 / 3), 0.5 / std::sqrt(5.0 / 3), 0.6, 2, 0, U::kNone},
      {"a zero score", 0.0f, {0, 0, 1}, 1.0 / 3, std::sqrt(1.0 / 3), -std::sqrt(1.0 / 3), 1.0, 3, 0, U::kNone},
      // Equal in value but not in bits (+0 and -0): not alike; sd 0 gives
      // an infinite z.
      {"zeros of both signs", 1.0f, {0.0f, -0.0f}, 0, 0, inf, 1.0 / 3, 0, 0, U::kNone},
  };
  // The tolerance is relative for large values and absolute below 1. The final equality is there
  // for infinity: inf minus inf is NaN, which fails the tolerance, so an infinite z matches only
  // through it.
  const auto same = [](double actual, double expected) {
    return std::isnan(expected) ? std::isnan(actual)
                                : std::fabs(actual - expected) <=
                                      1e-12 * std::max(1.0, std::fabs(expected)) ||
                                      actual == expected;
  };
  for (const Case& c : cases) {
    SignificanceResult r;
    // The summary needs just the score and the surrogate scores as input; the fields checked below
    // are derived from these two.
    r.score = c.score;
    r.surrogateScores = c.scores;
    summariseSurrogateScores(r);
    EXPECT_TRUE(same(r.surrogateMean, c.mean)) << c.what << " mean " << r.surrogateMean;
    EXPECT_TRUE(same(r.surrogateSd, c.sd)) << c.what << " sd " << r.surrogateSd;
    EXPECT_TRUE(same(r.z, c.z)) << c.what << " z " << r.z;
    EXPECT_TRUE(same(r.pValue, c.p)) << c.what << " p " << r.pValue;
    EXPECT_EQ(r.exceedances, c.exceedances) << c.what;
    EXPECT_EQ(r.unscorable, c.unscorable) << c.what;
    EXPECT_EQ(r.untestable, c.untestable) << c.what;
    // The message must be empty exactly when there is no reason, so a caller can print it without
    // testing the reason first.
    EXPECT_EQ(std::string(untestableMessage(r.untestable)).empty(),
              c.untestable == U::kNone)
        << c.what;
  }
}

TEST(SurrogatesCanDiffer, ByTheKindAndTheTrials) {
  struct Case {
    const char* what;
    std::vector<std::vector<int>> trials;
    bool isi, jitter;
  };
  // Intervals are shuffled within a trial, so {10, 30} and {5, 90} cannot change although 20 and
  // 85 differ, and equal intervals give the same trial in each order. In the last row the first
  // interval is 2147483648, one more than a 32-bit int holds, and the second is 2147483647; they
  // are told apart only if the differences are taken in a wider type.
  const Case cases[] = {
      {"no spikes", {{}, {}}, false, false},
      {"one interval a trial", {{10, 30}, {5, 90}}, false, true},
      {"equal intervals", {{10, 30, 50, 70}, {0, 5, 10}}, false, true},
      {"two intervals that differ", {{10, 30, 50}, {0, 5, 11}}, true, true},
      {"intervals beyond 32 bits", {{-2147483647 - 1, 0, 2147483647}}, true, true},
  };
  for (const Case& c : cases) {
    const TrialSet set = synthetic::setOf(c.trials);
    // The jitter of 100 is passed here too, yet rows with equal intervals still expect false: for
    // the shuffle only the intervals decide.
    EXPECT_EQ(surrogatesCanDiffer(set, SurrogateKind::kIsiShuffle, 100), c.isi) << c.what;
    EXPECT_EQ(surrogatesCanDiffer(set, SurrogateKind::kJitter, 100), c.jitter) << c.what;
  }
  // A window of one stamp leaves nothing to move.
  const TrialSet single = synthetic::setOf({{0, 1}});
  EXPECT_FALSE(surrogatesCanDiffer(single, SurrogateKind::kJitter, 1));
}

// Trials whose spikes come at exact intervals: shuffling the intervals
// gives back every trial, so the test cannot tell (p NaN with the reason),
// while jittering them can.
TEST(SurrogateSignificance, CannotTellWhenEverySurrogateEqualsTheTrials) {
  TrialSet regular;
  for (int i = 0; i < 8; ++i) {
    std::vector<int> trial;
    // A spike every 25 samples is 40 Hz at kFs, inside the band of 12..100 Hz. The offset gives
    // each trial its own phase: trial 3 fires at 21, 46, 71 and so on.
    for (int t = 7 * i; t < 2000; t += 25) trial.push_back(t);
    regular.append(trial);
  }
  // The kind keeps its default, which has to be the interval shuffle for the first half of this
  // test to hold.
  SignificanceSettings settings;
  settings.surrogateCount = 9;
  settings.threadCount = 2;
  SignificanceResult r;
  ASSERT_EQ(run(regular, Small::kLength, Small::kFmin, Small::kFmax, settings, r), 0);
  ASSERT_GE(r.score, 0.0f);
  // The surrogate scores are all alike here as well, so this also fixes which reason is reported
  // when both apply: the one that names the cause.
  EXPECT_EQ(r.untestable, UntestableReason::kSurrogatesEqualTrials);
  EXPECT_TRUE(std::isnan(r.pValue));
  EXPECT_TRUE(std::isnan(r.z));
  // Counted all the same: every surrogate scores the trials' own score.
  EXPECT_EQ(r.exceedances, 9);
  for (float s : r.surrogateScores) EXPECT_TRUE(sameBits(s, r.score));
  // Exact equality can hold because a float has 24 significant bits and nine times it needs at
  // most 28, so a double sum and its division by 9 lose nothing.
  EXPECT_EQ(r.surrogateMean, static_cast<double>(r.score));
  EXPECT_STREQ(untestableMessage(r.untestable),
               "the surrogates cannot differ from the trials (no trial has two different "
               "intervals to shuffle, or no spike can move), so the test cannot tell");

  settings.kind = SurrogateKind::kJitter;
  settings.jitter = 5;
  // The same result object is reused on purpose: the reason and the NaN of the first run must be
  // replaced by the second.
  ASSERT_EQ(run(regular, Small::kLength, Small::kFmin, Small::kFmax, settings, r), 0);
  EXPECT_EQ(r.untestable, UntestableReason::kNone);
  EXPECT_FALSE(std::isnan(r.pValue));
  EXPECT_EQ(r.pValue, (1.0 + r.exceedances) / 10.0);

  // A neuron the shuffle can change is tested.
  EXPECT_EQ(runSmall(SignificanceSettings()).untestable, UntestableReason::kNone);
}

TEST(SurrogateSignificance, RefusalsSayWhyAndLeaveTheResultEmpty) {
  const TrialSet set = Small::neuron();
  // Two trials without a spike are valid input, unlike having no trials at all. They get past the
  // argument checks and fail only because there is nothing to score.
  const TrialSet silent = [] {
    TrialSet s;
    s.append({});
    s.append({});
    return s;
  }();
  const int stamps[] = {10, 20};
  const int* withMissing[] = {stamps, nullptr};
  const int twoCounts[] = {2, 2};
  const int negativeCounts[] = {2, -1};
  const int* twoTrains[] = {stamps, stamps};
  SignificanceSettings good;
  good.surrogateCount = 4;
  good.threadCount = 2;
  // Copies the working settings and changes one field, so each row built with it is wrong in a
  // single respect.
  const auto with = [&](auto change) {
    SignificanceSettings s = good;
    change(s);
    return s;
  };
  // Holds raw pointers and counts instead of a TrialSet, so that null arrays and negative counts
  // can be passed.
  struct Case {
    const char* what;
    const int* const* trains;
    const int* counts;
    int trialCount, length;
    float fmin, fmax;
    SignificanceSettings settings;
    SignificanceError error;
  };
  // These point into set, which has to stay alive and unchanged for as long as the table is used.
  const int* const* p = set.trains();
  const int* n = set.counts();
  const int t = set.count();
  const int l = Small::kLength;
  const float lo = Small::kFmin, hi = Small::kFmax;
  // The jitter row changes only the kind, since the default jitter is what must be refused. The
  // band rows sit just past the limits: 501 Hz against fs/2 = 500, and a length of 1000 against
  // the M = 1024 that goes with a band from 4 Hz.
  const Case cases[] = {
      {"no trials", p, n, 0, l, lo, hi, good, SignificanceError::kInvalidTrials},
      {"trial length 0", p, n, t, 0, lo, hi, good, SignificanceError::kInvalidTrials},
      {"no train array", nullptr, n, t, l, lo, hi, good, SignificanceError::kInvalidTrials},
      {"no count array", p, nullptr, t, l, lo, hi, good, SignificanceError::kInvalidTrials},
      {"negative count", twoTrains, negativeCounts, 2, l, lo, hi, good,
       SignificanceError::kInvalidTrials},
      {"missing train", withMissing, twoCounts, 2, l, lo, hi, good,
       SignificanceError::kInvalidTrials},
      {"no surrogates", p, n, t, l, lo, hi, with([](auto& s) { s.surrogateCount = 0; }),
       SignificanceError::kInvalidSettings},
      {"negative threads", p, n, t, l, lo, hi, with([](auto& s) { s.threadCount = -1; }),
       SignificanceError::kInvalidSettings},
      {"jitter of 0", p, n, t, l, lo, hi, with([](auto& s) { s.kind = SurrogateKind::kJitter; }),
       SignificanceError::kInvalidSettings},
      {"unknown kind", p, n, t, l, lo, hi,
       with([](auto& s) { s.kind = static_cast<SurrogateKind>(9); }),
       SignificanceError::kInvalidSettings},
      {"Fmin of 0", p, n, t, l, 0.0f, hi, good, SignificanceError::kObservedRefused},
      {"Fmax above fs/2", p, n, t, l, lo, 501.0f, good, SignificanceError::kObservedRefused},
      {"trial shorter than the lag window", p, n, t, 1000, 4.0f, hi, good,
       SignificanceError::kObservedRefused},
      {"no spikes at all", silent.trains(), silent.counts(), 2, l, lo, hi, good,
       SignificanceError::kObservedUnscorable},
  };
  std::set<std::string> messages;
  for (const Case& c : cases) {
    SignificanceResult result = runSmall(good);  // earlier results must not survive
    // Makes sure the result was filled beforehand; otherwise the emptiness checked after the
    // refusal would prove nothing.
    ASSERT_FALSE(isEmpty(result));
    EXPECT_EQ(surrogateSignificance(c.trains, c.counts, c.trialCount, c.length, kFs, c.fmin,
                                    c.fmax, c.settings, result),
              -1)
        << c.what;
    EXPECT_EQ(result.error, c.error) << c.what;
    result.error = SignificanceError::kNone;
    EXPECT_TRUE(isEmpty(result)) << c.what;
    messages.insert(significanceMessage(c.error));
  }
  // The table yields four different errors and these three make seven. The text for kStopped is
  // checked in the progress test.
  for (SignificanceError e : {SignificanceError::kNone, SignificanceError::kOutOfMemory,
                              SignificanceError::kSurrogateFailed})
    messages.insert(significanceMessage(e));
  EXPECT_EQ(messages.size(), 7u);  // one distinct message per error
}

// With the overlap correction, a rate-modulated neuron is rhythmic and an
// unmodulated one is not, however many trials there are (at 600 trials of
// 3 s at 1 kHz the plain score reads the trials' envelope).
TEST(SurrogateSignificance, OverlapCorrectionCallsOnlyTheRhythmicNeuronRhythmic) {
  SignificanceSettings settings;
  settings.surrogateCount = 39;  // p from 0.025
  settings.seed = 11;
  settings.overlapCorrection = true;
  for (int trials : {20, 100, 600}) {
    const TrialSet modulated =
        synthetic::sineModulatedNeuron(3, trials, 3000, 1000.0, 20.0, 42.0, 0.8);
    SignificanceResult rhythmic;
    ASSERT_EQ(run(modulated, 3000, 4.0f, 100.0f, settings, rhythmic), 0) << trials;
    // Exactly 1/40 means that none of the 39 surrogates reached the score of the trials.
    EXPECT_EQ(rhythmic.pValue, 1.0 / 40.0) << trials;
    EXPECT_NEAR(rhythmic.frequency, 42.0f, 1.0f) << trials;
    // Unmodulated neurons: p is uniform under the null, so about one in 20
    // falls at or below 0.05 by chance; three or more of eight would be a
    // test that calls them rhythmic (a chance of 0.6 % under the null).
    int called = 0;
    for (std::uint64_t seed = 40; seed < 48; ++seed) {
      // With a depth of 0 the 42 Hz has no effect and the rate stays at 20 spikes/s, so the two
      // neurons differ in rhythm but not in mean rate.
      const TrialSet flat =
          synthetic::sineModulatedNeuron(seed, trials, 3000, 1000.0, 20.0, 42.0, 0.0);
      SignificanceResult plain;
      ASSERT_EQ(run(flat, 3000, 4.0f, 100.0f, settings, plain), 0) << trials;
      // With 39 surrogates this holds for at most one exceedance, since (1 + 1) / 40 = 0.05 is
      // still counted.
      if (plain.pValue <= 0.05) ++called;
    }
    EXPECT_LE(called, 2) << trials << " trials";
  }
}

TEST(SurrogateSignificance, SortsAPrivateCopyOfUnsortedTrials) {
  const TrialSet sortedSet = Small::neuron();
  TrialSet reversed;
  for (const std::vector<int>& train : synthetic::trialsOf(sortedSet))
    reversed.append(std::vector<int>(train.rbegin(), train.rend()));
  // A snapshot taken before the call, to show at the end that the caller's unsorted trials were
  // left as they were.
  const std::vector<std::vector<int>> before = synthetic::trialsOf(reversed);
  SignificanceSettings settings;
  settings.surrogateCount = 8;
  settings.threadCount = 2;
  SignificanceResult fromSorted, fromReversed;
  ASSERT_EQ(run(sortedSet, Small::kLength, Small::kFmin, Small::kFmax, settings, fromSorted), 0);
  ASSERT_EQ(run(reversed, Small::kLength, Small::kFmin, Small::kFmax, settings, fromReversed), 0);
  // The order of the trials is the same in both sets and only the spikes within each are reversed,
  // so after sorting the inputs are identical and so must be the results.
  expectSameBits(fromReversed, fromSorted);
  EXPECT_EQ(synthetic::trialsOf(reversed), before);
}

TEST(SurrogateSignificance, CallsOnSeveralThreadsAtOnceDoNotDisturbEachOther) {
  // Three callers, each with three workers: twelve estimators taking
  // spectra at the same time. Each result must match the same call alone.
  std::vector<SignificanceSettings> settings(3);
  std::vector<SignificanceResult> alone(3), together(3);
  for (int i = 0; i < 3; ++i) {
    settings[i].surrogateCount = 12;
    settings[i].seed = 100 + static_cast<std::uint64_t>(i);
    // The middle caller jitters while the other two shuffle, so both ways of making surrogates run
    // side by side.
    settings[i].kind = i == 1 ? SurrogateKind::kJitter : SurrogateKind::kIsiShuffle;
    settings[i].jitter = 15;
    settings[i].threadCount = 1;
    alone[i] = runSmall(settings[i]);
    // Raised only after the run alone, so the reference is computed by a single worker and the
    // concurrent call by three.
    settings[i].threadCount = 3;
  }
  const TrialSet set = Small::neuron();
  // Starts at 1, which is not the expected 0, so a caller that never stored its status would show
  // up.
  std::vector<Status> status(3, 1);
  std::vector<std::thread> callers;
  for (int i = 0; i < 3; ++i)
    callers.emplace_back([&, i] {
      // Each caller writes only its own elements, the vectors are not resized meanwhile and the
      // set is only read, so no lock is needed. The index is captured by value because the loop
      // variable goes on changing.
      status[i] = run(set, Small::kLength, Small::kFmin, Small::kFmax, settings[i], together[i]);
    });
  // Joining comes before the results are read, and before the vector is destroyed, since
  // destroying a joinable std::thread ends the program.
  for (std::thread& t : callers) t.join();
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(status[i], 0) << i;
    expectSameBits(together[i], alone[i]);
  }
}

TEST(SurrogateSignificance, ThreadCountDefaultsToTheCoresAndNeverExceedsK) {
  SignificanceSettings settings;
  settings.surrogateCount = 3;
  settings.threadCount = 0;
  // A thread count of 0 asks for the available cores, capped by the number of surrogates: 8 cores
  // give 3 workers here, and 2 cores give 2.
  const int expected = std::min(3, availableCores());
  EXPECT_EQ(runSmall(settings).threadsUsed, expected);
  settings.threadCount = 64;
  EXPECT_EQ(runSmall(settings).threadsUsed, 3);
}

TEST(ScoreSurrogates, GivesTheTestsSurrogateScoresAndRefusesBadArguments) {
  const TrialSet set = Small::neuron();
  SignificanceSettings settings;
  settings.surrogateCount = 5;
  settings.threadCount = 2;
  const SignificanceResult full = runSmall(settings);
  TrialSet sorted;
  ASSERT_EQ(copySortedTrials(set.trains(), set.counts(), set.count(), sorted),
            TrialCopyError::kNone);
  std::vector<float> scores(5, 0.0f);
  int threads = -1;
  EXPECT_EQ(scoreSurrogates(sorted, Small::kLength, kFs, Small::kFmin, Small::kFmax, settings,
                            scores.data(), threads),
            SignificanceError::kNone);
  EXPECT_EQ(threads, 2);
  EXPECT_EQ(scores, full.surrogateScores);
  // With the observed score and the rule off, the same K scores.
  std::vector<float> again(5, 0.0f);
  int used = -1;
  EXPECT_EQ(scoreSurrogates(sorted, Small::kLength, kFs, Small::kFmin, Small::kFmax, settings,
                            full.score, again.data(), threads, used),
            SignificanceError::kNone);
  EXPECT_EQ(used, 5);
  EXPECT_EQ(again, full.surrogateScores);

  EXPECT_EQ(scoreSurrogates(sorted, 0, kFs, Small::kFmin, Small::kFmax, settings, scores.data(),
                            threads),
            SignificanceError::kInvalidTrials);
  EXPECT_EQ(scoreSurrogates(sorted, Small::kLength, kFs, Small::kFmin, Small::kFmax, settings,
                            nullptr, threads),
            SignificanceError::kInvalidTrials);
  EXPECT_EQ(scoreSurrogates(TrialSet(), Small::kLength, kFs, Small::kFmin, Small::kFmax,
                            settings, scores.data(), threads),
            SignificanceError::kInvalidTrials);
  SignificanceSettings none = settings;
  none.surrogateCount = 0;
  EXPECT_EQ(scoreSurrogates(sorted, Small::kLength, kFs, Small::kFmin, Small::kFmax, none,
                            scores.data(), threads),
            SignificanceError::kInvalidSettings);
  // Not checked up front here: the surrogates' own computes refuse the band.
  EXPECT_EQ(scoreSurrogates(sorted, Small::kLength, kFs, 0.0f, Small::kFmax, settings,
                            scores.data(), threads),
            SignificanceError::kSurrogateFailed);
  EXPECT_EQ(threads, 2);
}

// The sequential rule. A neuron without rhythm, in Small's layout: its p is
// about uniform, so many surrogates score as high.
TrialSet smallPoisson() {
  return synthetic::sineModulatedNeuron(4, 6, Small::kLength, kFs, 30.0, 40.0, 0.0);
}

SignificanceResult runOn(const TrialSet& set, const SignificanceSettings& settings) {
  SignificanceResult result;
  EXPECT_EQ(run(set, Small::kLength, Small::kFmin, Small::kFmax, settings, result), 0)
      << significanceMessage(result.error);
  return result;
}

// Where the h-th score at least `observed` is, counted from 1: the l at
// which the rule stops (0 when there are fewer than h).
int hthExceedance(const std::vector<float>& scores, float observed, int h) {
  int seen = 0;
  for (std::size_t k = 0; k < scores.size(); ++k)
    if (scores[k] >= observed && ++seen == h) return static_cast<int>(k) + 1;
  return 0;
}

TEST(SurrogateSignificance, SequentialStopsAtTheHthExceedanceWithPOfHOverL) {
  const TrialSet set = smallPoisson();
  SignificanceSettings fixed;
  fixed.surrogateCount = 60;
  fixed.threadCount = 1;
  const SignificanceResult all = runOn(set, fixed);
  ASSERT_GT(all.exceedances, 8) << "the fixture must not be rhythmic";
  for (int h : {1, 3, 8}) {
    const int l = hthExceedance(all.surrogateScores, all.score, h);
    ASSERT_GT(l, 0);
    ASSERT_LT(l, 60);
    SignificanceSettings settings = fixed;
    settings.sequential = true;
    settings.sequentialExceedances = h;
    const SignificanceResult one = runOn(set, settings);
    EXPECT_TRUE(one.stoppedEarly) << h;
    EXPECT_EQ(one.surrogatesUsed, l) << h;
    EXPECT_EQ(one.exceedances, h);
    EXPECT_EQ(one.pValue, static_cast<double>(h) / l) << h;
    // The first l surrogates of the fixed test, and the summary over them.
    const std::vector<float> prefix(all.surrogateScores.begin(),
                                    all.surrogateScores.begin() + l);
    EXPECT_EQ(one.surrogateScores, prefix) << h;
    double sum = 0.0;
    for (float s : prefix) sum += s;
    EXPECT_NEAR(one.surrogateMean, sum / l, 1e-12 * sum / l) << h;
    EXPECT_TRUE(sameBits(one.score, all.score));
    // Workers that run ahead of the stop change nothing.
    for (int threads : {3, 8}) {
      settings.threadCount = threads;
      const SignificanceResult parallel = runOn(set, settings);
      EXPECT_EQ(parallel.threadsUsed, threads);
      expectSameBits(parallel, one);
    }
  }
}

TEST(SurrogateSignificance, SequentialThatDrawsAllKIsTheFixedTestToTheBit) {
  // {what, trials, h}: fewer than h exceedances among the K, none (the
  // rhythmic neuron) or some; and the h-th exceedance at the K-th surrogate,
  // which draws all K too.
  const TrialSet poisson = smallPoisson();
  SignificanceSettings fixed;
  fixed.surrogateCount = 60;
  fixed.threadCount = 1;
  const SignificanceResult all = runOn(poisson, fixed);
  struct Case {
    const char* what;
    TrialSet set;
    int surrogates;
    int h;
  };
  const int lastIsHth = hthExceedance(all.surrogateScores, all.score, 5);
  ASSERT_GT(lastIsHth, 5);
  const Case cases[] = {
      {"rhythmic, none as high", Small::neuron(), 40, kDefaultSequentialExceedances},
      {"fewer than h as high", smallPoisson(), 60, all.exceedances + 1},
      {"the h-th as high is the K-th", smallPoisson(), lastIsHth, 5},
  };
  for (const Case& c : cases) {
    SignificanceSettings settings = fixed;
    settings.surrogateCount = c.surrogates;
    const SignificanceResult reference = runOn(c.set, settings);
    settings.sequential = true;
    settings.sequentialExceedances = c.h;
    for (int threads : {1, 8}) {
      settings.threadCount = threads;
      const SignificanceResult sequential = runOn(c.set, settings);
      EXPECT_FALSE(sequential.stoppedEarly) << c.what;
      EXPECT_EQ(sequential.surrogatesUsed, c.surrogates) << c.what;
      EXPECT_EQ(sequential.pValue, (1.0 + reference.exceedances) / (c.surrogates + 1.0))
          << c.what;
      expectSameBits(sequential, reference);
    }
  }
  // One more surrogate, and the last case stops at that same surrogate.
  SignificanceSettings settings = fixed;
  settings.surrogateCount = lastIsHth + 1;
  settings.sequential = true;
  settings.sequentialExceedances = 5;
  const SignificanceResult stopped = runOn(poisson, settings);
  EXPECT_TRUE(stopped.stoppedEarly);
  EXPECT_EQ(stopped.surrogatesUsed, lastIsHth);
  EXPECT_EQ(stopped.pValue, 5.0 / lastIsHth);
}

TEST(SurrogateSignificance, GivenTheTrialsScoreIsTheTestThatScoresThem) {
  // {what, trials, sequential}: a rhythmic neuron that runs to K, and a
  // Poisson one that the rule stops; the score given is the estimator's own.
  struct Case {
    const char* what;
    TrialSet set;
    bool sequential;
  };
  const Case cases[] = {
      {"rhythmic, fixed", Small::neuron(), false},
      {"rhythmic, sequential", Small::neuron(), true},
      {"poisson, sequential", smallPoisson(), true},
  };
  for (const Case& c : cases) {
    OscillationScoreEstimator estimator(kFs);
    ASSERT_EQ(estimator.compute(c.set.trains(), c.set.counts(), c.set.count(),
                                Small::kLength, Small::kFmin, Small::kFmax),
              0);
    ObservedScore observed;
    observed.score = estimator.score();
    observed.confidence = estimator.confidence();
    observed.frequency = estimator.frequency();
    observed.bandEdge = estimator.diagnostics().bandEdge;
    observed.bandEdgeHz = estimator.diagnostics().bandEdgeHz;
    SignificanceSettings settings;
    settings.surrogateCount = 40;
    settings.threadCount = 2;
    settings.sequential = c.sequential;
    const SignificanceResult scored = runOn(c.set, settings);
    settings.observed = &observed;
    const SignificanceResult given = runOn(c.set, settings);
    SCOPED_TRACE(c.what);
    expectSameBits(given, scored);
    EXPECT_EQ(given.bandEdge, scored.bandEdge);
    EXPECT_TRUE(sameBits(given.bandEdgeHz, scored.bandEdgeHz));
  }
  // A score below 0 has nothing to test; a band the estimator refuses is
  // refused as it is without a score given.
  const TrialSet set = smallPoisson();
  ObservedScore unscored;
  SignificanceSettings settings;
  settings.surrogateCount = 10;
  settings.observed = &unscored;
  SignificanceResult result;
  EXPECT_NE(run(set, Small::kLength, Small::kFmin, Small::kFmax, settings, result), 0);
  EXPECT_EQ(result.error, SignificanceError::kObservedUnscorable);
  ObservedScore scoredAbove;
  scoredAbove.score = 1.0f;
  settings.observed = &scoredAbove;
  EXPECT_NE(run(set, Small::kLength, Small::kFmin, kFs, settings, result), 0);
  EXPECT_EQ(result.error, SignificanceError::kObservedRefused);
  EXPECT_EQ(result.observedFailure.error, EstimatorError::kBandRefused);
}

bool keepGoing(void*, std::int64_t, std::int64_t) { return true; }

TEST(SurrogateSignificance, StoppedTestAtOrBelowTheDrawOnLimitGoesOnToK) {
  // {limit, drawn on}: h / l itself and above it draw on from l and give the
  // fixed test; just below it, and 0, leave the stopped test.
  const TrialSet set = smallPoisson();
  SignificanceSettings fixed;
  fixed.surrogateCount = 60;
  fixed.threadCount = 1;
  const SignificanceResult all = runOn(set, fixed);
  constexpr int kH = 3;
  const int l = hthExceedance(all.surrogateScores, all.score, kH);
  ASSERT_GT(l, kH);
  ASSERT_LT(l, 60);
  const double p = static_cast<double>(kH) / l;
  struct Case {
    double limit;
    bool drawnOn;
  };
  for (const Case& c : {Case{p, true}, Case{1.0, true}, Case{std::nextafter(p, 0.0), false},
                        Case{0.0, false}}) {
    SignificanceSettings settings = fixed;
    settings.sequential = true;
    settings.sequentialExceedances = kH;
    settings.drawOnAtOrBelow = c.limit;
    for (int threads : {1, 8}) {
      settings.threadCount = threads;
      for (bool watched : {false, true}) {
        settings.progress = watched ? ProgressHook{keepGoing, nullptr} : ProgressHook{};
        const SignificanceResult r = runOn(set, settings);
        if (c.drawnOn) {
          expectSameBits(r, all);
          EXPECT_EQ(r.surrogatesUsed, 60);
        } else {
          EXPECT_TRUE(r.stoppedEarly) << c.limit;
          EXPECT_EQ(r.surrogatesUsed, l) << c.limit;
          EXPECT_EQ(r.pValue, p) << c.limit;
        }
      }
    }
  }
  // Off without the sequential rule, and a limit that is no number refused.
  SignificanceSettings settings = fixed;
  settings.drawOnAtOrBelow = 1.0;
  expectSameBits(runOn(set, settings), all);
  for (double bad : {-0.01, std::numeric_limits<double>::quiet_NaN()}) {
    settings.sequential = true;
    settings.drawOnAtOrBelow = bad;
    SignificanceResult refused;
    EXPECT_EQ(run(set, Small::kLength, Small::kFmin, Small::kFmax, settings, refused), -1);
    EXPECT_EQ(refused.error, SignificanceError::kInvalidSettings) << bad;
  }
}

TEST(SurrogateSignificance, SequentialRefusesHBelowOneAndStopsWhenSurrogatesEqualTheTrials) {
  SignificanceSettings settings;
  settings.surrogateCount = 50;
  settings.sequential = true;
  settings.sequentialExceedances = 0;
  SignificanceResult result;
  EXPECT_EQ(run(Small::neuron(), Small::kLength, Small::kFmin, Small::kFmax, settings, result),
            -1);
  EXPECT_EQ(result.error, SignificanceError::kInvalidSettings);
  TrialSet sorted = Small::neuron();
  std::vector<float> scores(50);
  int threads = 0, used = -1;
  EXPECT_EQ(scoreSurrogates(sorted, Small::kLength, kFs, Small::kFmin, Small::kFmax, settings,
                            1.0f, scores.data(), threads, used),
            SignificanceError::kInvalidSettings);
  EXPECT_EQ(used, 0);
  // Exact intervals: every shuffle is the trials, each scores as high, so
  // the test stops at h, and still cannot tell.
  TrialSet regular;
  for (int i = 0; i < 8; ++i) {
    std::vector<int> trial;
    for (int t = 7 * i; t < 2000; t += 25) trial.push_back(t);
    regular.append(trial);
  }
  settings.sequentialExceedances = 4;
  settings.threadCount = 3;
  const SignificanceResult alike = runOn(regular, settings);
  EXPECT_EQ(alike.surrogatesUsed, 4);
  EXPECT_TRUE(alike.stoppedEarly);
  EXPECT_EQ(alike.untestable, UntestableReason::kSurrogatesEqualTrials);
  EXPECT_TRUE(std::isnan(alike.pValue));
}

// The three neurons below share rate (about 30 spikes/s), trial layout and
// band; only the timing of their spikes differs.
TrialSet modulatedNeuron() {
  // With a depth of 0.5 the rate swings between 15 and 45 spikes/s.
  return synthetic::sineModulatedNeuron(1, kTrials, kLength, kFs, 30.0, 40.0, 0.5);
}

TEST(SurrogateSignificance, ModulatedNeuronIsSignificantWithEitherKind) {
  // Rate 30 * (1 + 0.5 sin(2 pi 40 t)): every surrogate scores below it.
  const TrialSet set = modulatedNeuron();
  struct Case {
    SurrogateKind kind;
    int jitter;
  };
  for (const Case& c : {Case{SurrogateKind::kIsiShuffle, 0}, Case{SurrogateKind::kJitter, 25}}) {
    const SignificanceResult r = runFull(set, c.kind, c.jitter);
    // With 200 surrogates this allows one exceedance at most: 2/201 is about 0.00995, while 3/201
    // is about 0.015.
    EXPECT_LE(r.pValue, 0.01) << surrogateKindName(c.kind) << " score " << r.score;
    EXPECT_GT(r.z, 3.0) << surrogateKindName(c.kind);
    EXPECT_NEAR(r.frequency, 40.0f, 2.0f);
  }
}

TEST(SurrogateSignificance, PoissonNeuronIsNotSignificant) {
  // Depth 0: a spike in each sample with the same chance, intervals
  // independent, so its shuffles are drawn from its own law and p is uniform.
  const TrialSet set = synthetic::sineModulatedNeuron(2, kTrials, kLength, kFs, 30.0, 40.0, 0.0);
  for (SurrogateKind kind : {SurrogateKind::kIsiShuffle, SurrogateKind::kJitter}) {
    const SignificanceResult r = runFull(set, kind, 25);
    // This needs at least ten exceedances, as 10/201 is just under 0.05. A uniform p falls below
    // that for about one seed in 20, so another fixture seed or other settings may fail here
    // without any error in the code.
    EXPECT_GT(r.pValue, 0.05) << surrogateKindName(kind) << " score " << r.score;
  }
}

TEST(SurrogateSignificance, BurstingNeuronScoresHighButIsNotSignificant) {
  // Renewal process with bursts of about five spikes 2-5 ms apart and
  // exponential gaps of mean 150 ms: no rhythm, yet its bursts leave
  // low-frequency structure in the correlogram. Its raw score varies much
  // from draw to draw (about 4 to 18 over fixture seeds 1-6); seed 6 is one
  // whose raw score lies above the modulated neuron's. The interval shuffle
  // keeps the bursts, so the score is no surprise among its surrogates.
  const TrialSet bursting = synthetic::burstingNeuron(6, kTrials, kLength, kFs, 0.8, 150.0);
  const SignificanceResult burst = runFull(bursting, SurrogateKind::kIsiShuffle, 0);
  const SignificanceResult modulated = runFull(modulatedNeuron(), SurrogateKind::kIsiShuffle, 0);
  // Taken together with the p-values below, this shows that the raw score alone would rank the two
  // neurons the wrong way round.
  EXPECT_GT(burst.score, modulated.score);
  EXPECT_GT(burst.pValue, 0.05) << "score " << burst.score;
  EXPECT_LE(modulated.pValue, 0.01);
}

}  // namespace
}  // namespace vantorel

namespace vantorel {
namespace {

namespace watch {

// Answers no to question number `stopAt` (from 1; never, for 0), and
// checks that the questions come from the calling thread with done rising
// to at most K.
struct Watcher {
  int stopAt = 0;
  // Taken when the object is built, so a Watcher has to be created on the thread that makes the
  // call.
  std::thread::id caller = std::this_thread::get_id();
  std::int64_t last = 0;
  // Negative until the first question; from then on a changed total counts as disorder.
  std::int64_t total = -1;
  int questions = 0;
  // Only ever set to false, so one bad question during a run is still visible once the run is
  // over.
  bool orderly = true;
};

// Has the shape the hook takes: a plain function with an untyped context pointer, through which
// the Watcher comes back. True means go on.
bool watch(void* context, std::int64_t done, std::int64_t total) {
  Watcher& w = *static_cast<Watcher*>(context);
  ++w.questions;
  // Only a falling done is disorder. Equal values are fine, since several questions may be asked
  // before another surrogate is finished.
  if (std::this_thread::get_id() != w.caller || done < w.last || done > total ||
      (w.total >= 0 && total != w.total))
    w.orderly = false;
  w.last = done;
  w.total = total;
  // The count has already been raised to at least 1, so a stopAt of 0 never matches and the run is
  // never stopped.
  return w.questions != w.stopAt;
}

}  // namespace watch

TEST(SurrogateSignificance, ProgressHookWatchesFromTheCallerAndCanStop) {
  SignificanceSettings plain;
  plain.surrogateCount = 40;
  plain.threadCount = 3;
  const SignificanceResult reference = runSmall(plain);
  // {threads, the question answered no (0: none)}. The observed score asks
  // before each of its 6 trials; question 7 is the first of the watch.
  const int cases[][2] = {{1, 0}, {3, 0}, {3, 1}, {3, 6}, {1, 7}, {3, 7}};
  for (const auto& c : cases) {
    watch::Watcher watcher;
    watcher.stopAt = c[1];
    SignificanceSettings settings = plain;
    settings.threadCount = c[0];
    // The hook keeps a bare pointer to the watcher, which therefore has to outlive the run.
    settings.progress = {watch::watch, &watcher};
    SignificanceResult result;
    const Status status = run(Small::neuron(), Small::kLength, Small::kFmin,
                              Small::kFmax, settings, result);
    EXPECT_TRUE(watcher.orderly) << c[0] << " " << c[1];
    // Holds for the runs stopped at question 1 too, so the total is the surrogate count from the
    // start, even while the trials themselves are being scored.
    EXPECT_EQ(watcher.total, 40);
    if (c[1] == 0) {
      ASSERT_EQ(status, 0) << significanceMessage(result.error);
      // Six questions belong to the observed score, so more than six means that the surrogate
      // phase was watched as well.
      EXPECT_GT(watcher.questions, 6);
      EXPECT_EQ(watcher.last, 40);
      EXPECT_EQ(result.threadsUsed, c[0]);
      // Watching a run must not change its numbers, with one worker or with three.
      expectSameBits(result, reference);
    } else {
      EXPECT_EQ(status, -1);
      // No further question may follow the one that was answered no.
      EXPECT_EQ(watcher.questions, c[1]);
      EXPECT_EQ(result.error, SignificanceError::kStopped);
      EXPECT_TRUE(result.surrogateScores.empty());
      EXPECT_TRUE(std::isnan(result.pValue));
      EXPECT_STREQ(significanceMessage(result.error), "the test was stopped");
    }
  }
}

// A watched sequential test ends when decided (the watch then sees fewer
// than K done) with the unwatched answer, and a "no" still stops it.
TEST(SurrogateSignificance, SequentialEndsWhenDecidedUnderAWatchAndStopsOnNo) {
  SignificanceSettings plain;
  plain.surrogateCount = 60;
  plain.threadCount = 1;
  plain.sequential = true;
  plain.sequentialExceedances = 3;
  const TrialSet set = smallPoisson();
  const SignificanceResult reference = runOn(set, plain);
  ASSERT_TRUE(reference.stoppedEarly);
  const int cases[][2] = {{1, 0}, {4, 0}, {4, 7}};
  for (const auto& c : cases) {
    watch::Watcher watcher;
    watcher.stopAt = c[1];
    SignificanceSettings settings = plain;
    settings.threadCount = c[0];
    settings.progress = {watch::watch, &watcher};
    // Asked to stop at the watch's first question: a rule that cannot be
    // decided by then, so that the "no" comes first.
    if (c[1] != 0) settings.sequentialExceedances = 59;
    SignificanceResult result;
    const Status status =
        run(set, Small::kLength, Small::kFmin, Small::kFmax, settings, result);
    EXPECT_TRUE(watcher.orderly) << c[0] << " " << c[1];
    EXPECT_EQ(watcher.total, 60);
    if (c[1] == 0) {
      ASSERT_EQ(status, 0) << significanceMessage(result.error);
      // One worker draws in order, so it stops before the last surrogate;
      // several may all finish before the count reaches the stop.
      if (c[0] == 1) {
        EXPECT_LT(watcher.last, 60);
      }
      expectSameBits(result, reference);
    } else {
      EXPECT_EQ(status, -1);
      EXPECT_EQ(result.error, SignificanceError::kStopped);
    }
  }
}

}  // namespace
}  // namespace vantorel
