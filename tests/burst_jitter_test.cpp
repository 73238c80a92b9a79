// The burst-jitter surrogates: what they keep, what they break, and what
// they refuse.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "scoring/burst_jitter.h"
#include "scoring/score_form.h"
#include "scoring/spike_surrogates.h"
#include "scoring/surrogate_significance.h"
#include "tests/support/synthetic_neurons.h"

namespace vantorel {
namespace {

using Trial = std::vector<int>;
constexpr int kLength = 3000;  // 3 s at 1 kHz
constexpr float kFs = 1000.0f;
constexpr float kFmin = 4.0f;
constexpr float kFmax = 100.0f;

TrialSet sortedCopy(const TrialSet& set) {
  TrialSet sorted;
  EXPECT_EQ(copySortedTrials(set.trains(), set.counts(), set.count(), sorted),
            TrialCopyError::kNone);
  return sorted;
}

BurstJitterModel modelOf(const TrialSet& sorted, int length = kLength) {
  BurstJitterModel model;
  EXPECT_EQ(prepareBurstJitter(sorted, length, kFs, kFmin, kFmax, model), BurstJitterError::kNone);
  return model;
}

std::vector<Trial> surrogateOf(const TrialSet& sorted, const BurstJitterModel& model,
                               std::uint64_t index) {
  TrialSet out;
  BurstJitterScratch scratch;
  EXPECT_EQ(makeSurrogate(sorted, model, 11, index, out, scratch), kSuccess);
  return synthetic::trialsOf(out);
}

// A trial's groups as the kind forms them: runs whose intervals are below
// the gap, each as its offsets from its first spike.
std::vector<std::vector<int>> groupsOf(const Trial& t, double gap) {
  std::vector<std::vector<int>> groups;
  int first = 0;
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (i == 0 || t[i] - t[i - 1] >= gap) {
      groups.push_back({});
      first = t[i];
    }
    groups.back().push_back(t[i] - first);
  }
  return groups;
}

// The bursting neuron of the tests: half its intervals 2-5 ms.
TrialSet burstingSet(int trials = 30) {
  return synthetic::burstingNeuron(5, trials, kLength, kFs, 0.5, 120.0);
}

// The model's shared parts on a hand-made set.
TEST(BurstJitterModel, RateProfileGapJitterAndShortestInterval) {
  const TrialSet sorted = sortedCopy(synthetic::setOf({{10, 13, 40, 400}, {}, {7, 9, 2000}}));
  const BurstJitterModel model = modelOf(sorted);
  EXPECT_EQ(model.trialLength, kLength);
  EXPECT_EQ(model.groupGap, 10.0);   // fs / Fmax
  EXPECT_EQ(model.jitter, 125.0);    // fs / (2 Fmin)
  EXPECT_EQ(model.shortestInterval, 2);
  ASSERT_EQ(model.warp.size(), static_cast<std::size_t>(kLength) + 1);
  EXPECT_EQ(model.warp.front(), 0.0);
  EXPECT_EQ(model.warp.back(), static_cast<double>(kLength));
  for (std::size_t k = 1; k < model.warp.size(); ++k)
    ASSERT_GT(model.warp[k], model.warp[k - 1]) << k;
  // Rescaled time runs fast where the spikes are (offsets 7 to 40) and at
  // about 1 % of the mean rate far from them (1000 to 1900).
  const double nearSpikes = model.warp[41] - model.warp[7];
  const double farAway = model.warp[1900] - model.warp[1000];
  EXPECT_GT(nearSpikes, 5.0 * farAway);
  // No interval at all: the shortest is 0.
  EXPECT_EQ(modelOf(sortedCopy(synthetic::setOf({{5}, {9}}))).shortestInterval, 0);
}

// Counts, bursts, the dead time, the windows, order; for stamps given from
// 0 in each trial and as absolute stamps of back-to-back trials.
TEST(BurstJitterSurrogate, KeepsCountsBurstsDeadTimeAndEachTrialsWindow) {
  const TrialSet absolute = burstingSet();
  std::vector<Trial> fromZero = synthetic::trialsOf(absolute);
  for (std::size_t i = 0; i < fromZero.size(); ++i)
    for (int& s : fromZero[i]) s -= static_cast<int>(i) * kLength;
  struct Case {
    const char* what;
    TrialSet set;
    bool absolute;
  };
  Case cases[] = {{"from 0", synthetic::setOf(fromZero), false},
                  {"absolute", burstingSet(), true}};
  for (Case& c : cases) {
    const TrialSet sorted = sortedCopy(c.set);
    const BurstJitterModel model = modelOf(sorted);
    ASSERT_GE(model.shortestInterval, 1) << c.what;
    const std::vector<Trial> source = synthetic::trialsOf(sorted);
    int moved = 0;
    for (std::uint64_t k = 0; k < 20; ++k) {
      const std::vector<Trial> got = surrogateOf(sorted, model, k);
      ASSERT_EQ(got.size(), source.size()) << c.what;
      for (std::size_t i = 0; i < got.size(); ++i) {
        const Trial& t = got[i];
        ASSERT_EQ(t.size(), source[i].size()) << c.what << " trial " << i;
        ASSERT_TRUE(std::is_sorted(t.begin(), t.end())) << c.what;
        const int first = c.absolute ? static_cast<int>(i) * kLength : 0;
        for (int s : t) {
          ASSERT_GE(s, first) << c.what;
          ASSERT_LT(s, first + kLength) << c.what;
        }
        for (std::size_t j = 1; j < t.size(); ++j)
          ASSERT_GE(t[j] - t[j - 1], model.shortestInterval) << c.what << " trial " << i;
        // Every group of the trial is found, translated, among its stamps.
        const std::set<int> stamps(t.begin(), t.end());
        for (const std::vector<int>& g : groupsOf(source[i], model.groupGap)) {
          bool found = false;
          for (int p : t) {
            found = std::all_of(g.begin(), g.end(),
                                [&](int offset) { return stamps.count(p + offset) > 0; });
            if (found) break;
          }
          ASSERT_TRUE(found) << c.what << " trial " << i << " group of " << g.size();
        }
        if (t != source[i]) ++moved;
      }
    }
    EXPECT_EQ(moved, 20 * static_cast<int>(source.size())) << c.what;
  }
}

// Bursts keep their spikes' intervals: the intervals below the gap of the
// bursting neuron's surrogates are, over all trials, at least those of the
// neuron (groups only ever come closer, never apart), while an interval
// shuffle would spread them.
TEST(BurstJitterSurrogate, KeepsTheIntervalsWithinBursts) {
  const TrialSet sorted = sortedCopy(burstingSet());
  const BurstJitterModel model = modelOf(sorted);
  std::map<int, int> within;  // interval -> count inside groups of the neuron
  for (const Trial& t : synthetic::trialsOf(sorted))
    for (const std::vector<int>& g : groupsOf(t, model.groupGap))
      for (std::size_t j = 1; j < g.size(); ++j) ++within[g[j] - g[j - 1]];
  ASSERT_GT(within.size(), 2u);
  const std::vector<Trial> got = surrogateOf(sorted, model, 4);
  std::map<int, int> seen;
  for (const Trial& t : got)
    for (std::size_t j = 1; j < t.size(); ++j)
      if (t[j] - t[j - 1] < model.groupGap) ++seen[t[j] - t[j - 1]];
  for (const auto& [interval, count] : within)
    EXPECT_GE(seen[interval], count) << "interval " << interval;
}

// A rate four times the mean in the first 100 ms of every trial: over many
// surrogates the share of spikes there stays within 10 % of the neuron's,
// where a plain jitter of the same reach (125 ms) loses most of the jump.
TEST(BurstJitterSurrogate, KeepsTheTrialLockedRate) {
  synthetic::Lcg rng(21);
  std::vector<Trial> trials(60);
  for (Trial& t : trials)
    for (int b = 0; b < kLength; ++b)
      if (rng.next() < (b < 100 ? 0.04 : 0.01)) t.push_back(b);
  const TrialSet sorted = sortedCopy(synthetic::setOf(trials));
  const auto earlyShare = [](const std::vector<Trial>& set) {
    double early = 0.0, total = 0.0;
    for (const Trial& t : set)
      for (int s : t) {
        total += 1.0;
        if (s < 100) early += 1.0;
      }
    return early / total;
  };
  const double neuron = earlyShare(synthetic::trialsOf(sorted));
  const BurstJitterModel model = modelOf(sorted);
  double burst = 0.0, jittered = 0.0;
  constexpr int kSurrogates = 40;
  std::vector<std::int64_t> intervals;
  for (int k = 0; k < kSurrogates; ++k) {
    burst += earlyShare(surrogateOf(sorted, model, static_cast<std::uint64_t>(k)));
    TrialSet out;
    ASSERT_EQ(makeSurrogate(sorted, SurrogateKind::kJitter, 125, kLength, 11,
                            static_cast<std::uint64_t>(k), out, intervals),
              kSuccess);
    jittered += earlyShare(synthetic::trialsOf(out));
  }
  burst /= kSurrogates;
  jittered /= kSurrogates;
  EXPECT_NEAR(burst / neuron, 1.0, 0.10) << burst << " against " << neuron;
  EXPECT_LT(jittered / neuron, 0.8) << jittered << " against " << neuron;
}

// A 20 Hz phase-locked neuron: every surrogate scores far below it, in
// both forms.
TEST(BurstJitterSurrogate, BreaksAnInBandRhythm) {
  synthetic::PhaseLockedNeuron neuron;
  neuron.rhythmHz = 20.0;
  neuron.fireProbability = 0.5;
  neuron.jitterCycles = 0.06;
  neuron.backgroundHz = 5.0;
  const TrialSet set = synthetic::phaseLockedTrials(neuron, kFs, 3.0, 30, 4);
  SignificanceSettings settings;
  settings.surrogateCount = 19;
  settings.kind = SurrogateKind::kBurstJitter;
  settings.threadCount = 2;
  for (ScoreForm form : {ScoreForm::kClassic, ScoreForm::kRobust}) {
    FormSettings f;
    f.form = form;
    FormSignificance tested;
    ASSERT_EQ(significanceInForm(set.trains(), set.counts(), set.count(), kLength, kFs, kFmin,
                                 kFmax, f, settings, tested),
              kSuccess)
        << scoreFormName(form);
    const SignificanceResult& r = tested.result;
    EXPECT_EQ(r.exceedances, 0) << scoreFormName(form);
    EXPECT_EQ(r.pValue, 1.0 / 20.0) << scoreFormName(form);
    const float top = *std::max_element(r.surrogateScores.begin(), r.surrogateScores.end());
    EXPECT_LT(top, 0.5f * r.score) << scoreFormName(form) << ": " << top << " against " << r.score;
    EXPECT_NEAR(r.frequency, 20.0f, 1.0f) << scoreFormName(form);
  }
}

// The same seed gives the same bits whatever the thread count.
TEST(BurstJitterSurrogate, SameSeedSameBitsForAnyThreadCount) {
  const TrialSet set = burstingSet(12);
  std::vector<float> first;
  for (int threads : {1, 3, 8}) {
    SignificanceSettings settings;
    settings.surrogateCount = 24;
    settings.kind = SurrogateKind::kBurstJitter;
    settings.seed = 77;
    settings.threadCount = threads;
    SignificanceResult r;
    ASSERT_EQ(surrogateSignificance(set.trains(), set.counts(), set.count(), kLength, kFs, kFmin,
                                    kFmax, settings, r),
              kSuccess);
    ASSERT_EQ(r.surrogateScores.size(), 24u);
    if (first.empty()) {
      first = r.surrogateScores;
      // Not all alike: the surrogates differ.
      EXPECT_NE(*std::min_element(first.begin(), first.end()),
                *std::max_element(first.begin(), first.end()));
    } else {
      EXPECT_EQ(std::memcmp(first.data(), r.surrogateScores.data(), first.size() * 4), 0)
          << threads << " threads";
    }
  }
}

TEST(BurstJitterSurrogate, Refusals) {
  const TrialSet sorted = sortedCopy(burstingSet(3));
  const float nan = std::nanf("");
  struct Case {
    const char* what;
    int length;
    float fs, fmin, fmax;
    BurstJitterError want;
  };
  const Case cases[] = {
      {"trial length 0", 0, kFs, kFmin, kFmax, BurstJitterError::kTrialLength},
      {"negative trial length", -3, kFs, kFmin, kFmax, BurstJitterError::kTrialLength},
      {"Fmin 0", kLength, kFs, 0.0f, kFmax, BurstJitterError::kBand},
      {"Fmax above fs / 2", kLength, kFs, kFmin, 501.0f, BurstJitterError::kBand},
      {"Fmin above Fmax", kLength, kFs, 200.0f, kFmax, BurstJitterError::kBand},
      {"NaN Fmin", kLength, kFs, nan, kFmax, BurstJitterError::kBand},
      {"infinite rate", kLength, INFINITY, kFmin, kFmax, BurstJitterError::kBand},
      {"rate past the kernel's reach", kLength, 1e9f, kFmin, kFmax, BurstJitterError::kBand},
      {"trial too long", kMaxBurstJitterTrialLength + 1, kFs, kFmin, kFmax,
       BurstJitterError::kTrialTooLong},
  };
  for (const Case& c : cases) {
    BurstJitterModel model;
    model.trialLength = 5;
    EXPECT_EQ(prepareBurstJitter(sorted, c.length, c.fs, c.fmin, c.fmax, model), c.want) << c.what;
    EXPECT_EQ(model.trialLength, 0) << c.what;
    EXPECT_TRUE(model.warp.empty()) << c.what;
  }
  // No model, no surrogate; the kind's name alone does not make one.
  TrialSet out;
  BurstJitterScratch scratch;
  EXPECT_EQ(makeSurrogate(sorted, BurstJitterModel(), 1, 0, out, scratch), kFailure);
  std::vector<std::int64_t> intervals;
  EXPECT_EQ(makeSurrogate(sorted, SurrogateKind::kBurstJitter, 0, kLength, 1, 0, out, intervals),
            kFailure);
  // It takes no jitter.
  EXPECT_FALSE(surrogateKindNeedsJitter(SurrogateKind::kBurstJitter));
  EXPECT_TRUE(isAcceptedJitter(SurrogateKind::kBurstJitter, 0));

  // The test refuses trials too long before it scores them, and says so.
  const int stamp = 5;
  const int* trains[] = {&stamp};
  const int counts[] = {1};
  SignificanceSettings settings;
  settings.kind = SurrogateKind::kBurstJitter;
  settings.surrogateCount = 3;
  SignificanceResult r;
  EXPECT_EQ(surrogateSignificance(trains, counts, 1, kMaxBurstJitterTrialLength + 1, kFs, kFmin,
                                  kFmax, settings, r),
            kFailure);
  EXPECT_EQ(r.error, SignificanceError::kTrialTooLongForKind);
  EXPECT_NE(std::string(significanceMessage(r.error)).find(
                std::to_string(kMaxBurstJitterTrialLength)),
            std::string::npos);
  // scoreSurrogates forms the model itself and refuses alike.
  std::vector<float> scores(3);
  int used = 0;
  EXPECT_EQ(scoreSurrogates(sorted, kMaxBurstJitterTrialLength + 1, kFs, kFmin, kFmax, settings,
                            scores.data(), used),
            SignificanceError::kTrialTooLongForKind);
  EXPECT_EQ(scoreSurrogates(sorted, kLength, kFs, 0.0f, kFmax, settings, scores.data(), used),
            SignificanceError::kSurrogateFailed);
}

}  // namespace
}  // namespace vantorel
