// The exact kinds: pattern jitter draws uniformly over every train that
// keeps each spike's window and its short history, group shuffle over every
// order of the groups and of the intervals between them. Each is shown on
// trials small enough to list every admissible train: the frequencies of
// many draws against the uniform distribution by a chi-square test.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <algorithm>
#include <climits>
#include <map>
#include <memory>
#include <set>
#include <random>
#include <string>
#include <vector>

#include "scoring/group_shuffle.h"
#include "scoring/pattern_jitter.h"
#include "scoring/spike_surrogates.h"
#include "scoring/surrogate_kinds.h"
#include "scoring/surrogate_significance.h"
#include "tests/support/synthetic_neurons.h"

namespace vantorel {
namespace {

using Train = std::vector<int>;

// The chi-square quantile of 1 - 1e-4 for df degrees of freedom (Wilson and
// Hilferty): a sampler that is uniform fails it once in 10^4 seeds.
double chiSquareLimit(int df) {
  const double z = 3.719;
  const double a = 2.0 / (9.0 * df);
  return df * std::pow(1.0 - a + z * std::sqrt(a), 3.0);
}

// Draws `draws` trains from one generator and checks each is one of
// `admissible`, then the counts against the uniform by chi-square.
void expectUniform(const std::vector<Train>& admissible, int draws,
                   const std::function<Train(std::mt19937_64&)>& draw,
                   const std::string& name) {
  ASSERT_GT(admissible.size(), 2u) << name;
  std::map<Train, int> seen;
  for (const Train& t : admissible) seen[t] = 0;
  ASSERT_EQ(seen.size(), admissible.size()) << name;
  std::mt19937_64 rng(20240607);
  for (int i = 0; i < draws; ++i) {
    const Train t = draw(rng);
    auto found = seen.find(t);
    ASSERT_NE(found, seen.end()) << name << ": a train outside the set";
    ++found->second;
  }
  const double expected = static_cast<double>(draws) / admissible.size();
  double chi = 0.0;
  for (const auto& entry : seen)
    chi += (entry.second - expected) * (entry.second - expected) / expected;
  const int df = static_cast<int>(admissible.size()) - 1;
  EXPECT_LT(chi, chiSquareLimit(df))
      << name << ": " << admissible.size() << " trains, " << draws << " draws";
}

// Every train of `n` stamps in [0, length) in time order that keeps each
// spike's window of D and, for each interval of the original, the exact
// interval when it is at most R and more than R otherwise: by listing.
std::vector<Train> patternJitterTrains(const Train& spikes, int length, int D,
                                       int R) {
  std::vector<Train> all;
  Train t(spikes.size());
  std::function<void(std::size_t)> place = [&](std::size_t i) {
    if (i == spikes.size()) {
      all.push_back(t);
      return;
    }
    const int first = spikes[i] / D * D;
    const int last = std::min(first + D, length) - 1;
    for (int s = first; s <= last; ++s) {
      if (i > 0) {
        const int kept = spikes[i] - spikes[i - 1];
        if (kept <= R ? s - t[i - 1] != kept : s - t[i - 1] <= R) continue;
      }
      t[i] = s;
      place(i + 1);
    }
  };
  place(0);
  return all;
}

TEST(PatternJitter, DrawsUniformlyOverEveryAdmissibleTrain) {
  struct Case {
    const char* name;
    Train spikes;
    int length, D, R;
  };
  const Case cases[] = {
      // A kept interval (1), then two free ones across windows.
      {"four spikes, windows of 4", {1, 2, 6, 9}, 12, 4, 1},
      // Three in one window: order and the history's gap hold them apart.
      {"three in one window", {0, 3, 5}, 7, 7, 1},
      // A kept pair that crosses a window's edge, a short last window.
      {"pair across an edge", {2, 4, 5, 9}, 10, 4, 1},
      // No history: only the order binds.
      {"R = 0", {0, 1, 2}, 5, 5, 0},
  };
  for (const Case& c : cases) {
    PatternJitterModel model;
    model.trialLength = c.length;
    model.window = c.D;
    model.history = c.R;
    PatternJitterScratch scratch;
    const std::vector<Train> all = patternJitterTrains(c.spikes, c.length, c.D, c.R);
    expectUniform(all, 200 * static_cast<int>(all.size()),
                  [&](std::mt19937_64& rng) {
                    Train out(c.spikes.size());
                    patternJitterTrial(c.spikes.data(),
                                       static_cast<int>(c.spikes.size()), model,
                                       rng, scratch, out.data());
                    return out;
                  },
                  c.name);
  }
}

TEST(PatternJitter, KeepsWindowsAndHistoryOnABurstingNeuron) {
  const TrialSet raw = synthetic::burstingNeuron(3, 6, 2000, 1000.0f, 0.4, 40.0);
  TrialSet sorted;
  ASSERT_EQ(copySortedTrials(raw.trains(), raw.counts(), raw.count(), sorted),
            TrialCopyError::kNone);
  // Trials laid end to end too: each trial's windows from its own start.
  TrialSet joined;
  {
    Train all;
    for (int i = 0; i < sorted.count(); ++i)
      for (int j = 0; j < sorted.counts()[i]; ++j)
        all.push_back(sorted.stamps(i)[j] + 2000 * i);
    joined.append(all);
  }
  for (const TrialSet* trials : {&sorted, &joined}) {
    SurrogateSetup setup;
    setup.sorted = trials;
    setup.trialLength = 2000;
    setup.samplingRate = 1000.0f;
    setup.Fmin = 4.0f;
    setup.Fmax = 100.0f;
    const std::unique_ptr<SurrogateMaker> maker =
        surrogateKindInfo(SurrogateKind::kPatternJitter)->newMaker();
    ASSERT_EQ(maker->prepare(setup), SurrogatePrepareError::kNone);
    TrialSet out;
    ASSERT_EQ(maker->make(3, 1, out), kSuccess);
    const int D = 250, R = 5;  // ceil(1000 / 4), floor(min(10, 1000 / 200))
    bool moved = false;
    for (int i = 0; i < trials->count(); ++i) {
      const int n = trials->counts()[i];
      const int* t = trials->stamps(i);
      const int* s = out.stamps(i);
      ASSERT_EQ(out.counts()[i], n);
      for (int j = 0; j < n; ++j) {
        EXPECT_EQ(s[j] / 2000, t[j] / 2000);
        EXPECT_EQ(s[j] % 2000 / D, t[j] % 2000 / D) << j;
        moved = moved || s[j] != t[j];
        if (j == 0 || s[j] / 2000 != s[j - 1] / 2000) continue;
        const int kept = t[j] - t[j - 1];
        if (kept <= R)
          EXPECT_EQ(s[j] - s[j - 1], kept) << j;
        else
          EXPECT_GT(s[j] - s[j - 1], R) << j;
      }
    }
    EXPECT_TRUE(moved);
  }
}

TEST(PatternJitter, ManySpikesInAWindowCountWithoutOverflow) {
  // 200 spikes in one window of 1000 stamps: about 10^216 trains, more
  // than 64 bits or unscaled counts of a window's trains could hold.
  Train spikes;
  for (int i = 0; i < 200; ++i) spikes.push_back(5 * i);
  PatternJitterModel model;
  model.trialLength = 1000;
  model.window = 1000;
  model.history = 2;
  PatternJitterScratch scratch;
  std::mt19937_64 rng(5);
  Train out(spikes.size());
  patternJitterTrial(spikes.data(), 200, model, rng, scratch, out.data());
  EXPECT_NE(out, spikes);
  for (std::size_t j = 1; j < out.size(); ++j) EXPECT_GT(out[j] - out[j - 1], 2);
  EXPECT_GE(out.front(), 0);
  EXPECT_LT(out.back(), 1000);
}

TEST(PatternJitter, WindowAndHistoryFromTheBand) {
  struct Case {
    float fs, Fmin, Fmax;
    int length;
    bool taken;
    std::int64_t D, R;
  };
  const Case cases[] = {{1000.0f, 4.0f, 100.0f, 3000, true, 250, 5},
                        {1000.0f, 30.0f, 80.0f, 3000, true, 34, 6},
                        {30000.0f, 4.0f, 12.0f, 90000, true, 7500, 300},
                        {1000.0f, 1.0f, 4.0f, 500, true, 500, 10},  // cut to L
                        {1000.0f, 4.0f, 600.0f, 3000, false, 0, 0},
                        {1000.0f, 4.0f, 100.0f, 0, false, 0, 0}};
  for (const Case& c : cases) {
    PatternJitterModel model;
    EXPECT_EQ(patternJitterModel(c.length, c.fs, c.Fmin, c.Fmax, model), c.taken);
    EXPECT_EQ(model.window, c.D) << c.Fmin;
    EXPECT_EQ(model.history, c.R) << c.Fmin;
  }
}

// Every train group shuffle can make of `spikes`: each order of the groups
// and of the gaps, by listing the permutations.
std::vector<Train> groupShuffleTrains(const Train& spikes, double gap) {
  std::vector<Train> groups;
  std::vector<int> gaps;
  for (std::size_t i = 0; i < spikes.size(); ++i) {
    if (i == 0 || spikes[i] - spikes[i - 1] >= gap) {
      if (i > 0) gaps.push_back(spikes[i] - spikes[i - 1]);
      groups.push_back({});
    }
    groups.back().push_back(spikes[i]);
  }
  std::vector<std::size_t> order(groups.size());
  for (std::size_t g = 0; g < order.size(); ++g) order[g] = g;
  std::sort(gaps.begin(), gaps.end());
  std::set<Train> all;
  do {
    std::vector<int> g2 = gaps;
    do {
      Train t;
      int at = spikes.front();
      for (std::size_t k = 0; k < order.size(); ++k) {
        const Train& g = groups[order[k]];
        for (int s : g) t.push_back(at + s - g.front());
        at += g.back() - g.front();
        if (k + 1 < order.size()) at += g2[k];
      }
      all.insert(t);
    } while (std::next_permutation(g2.begin(), g2.end()));
  } while (std::next_permutation(order.begin(), order.end()));
  return std::vector<Train>(all.begin(), all.end());
}

TEST(GroupShuffle, DrawsEveryOrderOfGroupsAndGapsAlike) {
  struct Case {
    const char* name;
    Train spikes;
    double gap;
  };
  // Groups of 3, 1, 2 and 1 spikes, and of 1, 2, 1 and 1, the gaps
  // distinct.
  const Case cases[] = {{"a triplet and a pair", {10, 12, 13, 40, 70, 72, 100}, 5.0},
                        {"one pair", {0, 20, 22, 50, 90}, 5.0}};
  for (const Case& c : cases) {
    const std::vector<Train> all = groupShuffleTrains(c.spikes, c.gap);
    GroupShuffleModel model;
    model.trialLength = 1000;
    model.groupGap = c.gap;
    GroupShuffleScratch scratch;
    // Single spikes are groups alike: each train comes from as many orders
    // as any other (the singles' orders), so the trains are uniform.
    expectUniform(all, 300 * static_cast<int>(all.size()),
                  [&](std::mt19937_64& rng) {
                    Train out(c.spikes.size());
                    groupShuffleTrial(c.spikes.data(),
                                      static_cast<int>(c.spikes.size()), model,
                                      rng, scratch, out.data());
                    return out;
                  },
                  c.name);
  }
}

TEST(GroupShuffle, GapFromTheUnitsOwnIntervals) {
  // Mean interval 30 in one trial, 10 in the other: pooled (90 + 30) / 6.
  const TrialSet trials = synthetic::setOf({{0, 30, 60, 90}, {500, 510, 520, 530}});
  struct Case {
    float Fmax;
    double gap;
  };
  for (const Case& c : {Case{50.0f, 10.0}, Case{400.0f, 2.5}}) {
    GroupShuffleModel model;
    ASSERT_TRUE(groupShuffleModel(trials, 1000, 1000.0f, 4.0f, c.Fmax, model));
    EXPECT_DOUBLE_EQ(model.groupGap, c.gap) << c.Fmax;
  }
  GroupShuffleModel model;
  EXPECT_FALSE(groupShuffleModel(trials, 1000, 1000.0f, 4.0f, 600.0f, model));
}

TEST(ExactKinds, StampsAtTheEdgesOfTheIntRangeStayInTheirWindows) {
  // Stamps on both sides of zero, at INT_MIN and INT_MAX, trials of the
  // longest length and of 300 samples (several trials in one train).
  const TrialSet trials = synthetic::setOf(
      {{INT_MIN, INT_MIN + 5, INT_MIN + 400, -1},
       {INT_MAX - 600, INT_MAX - 3, INT_MAX - 1, INT_MAX},
       {0, 2, 299, 300, 302, 599}});
  for (const int length : {INT_MAX, 300}) {
    for (const SurrogateKind kind :
         {SurrogateKind::kPatternJitter, SurrogateKind::kGroupShuffle}) {
      SurrogateSetup setup;
      setup.sorted = &trials;
      setup.trialLength = length;
      setup.samplingRate = 1000.0f;
      setup.Fmin = 1e-30f;  // a window as long as the trial
      setup.Fmax = 100.0f;
      const std::unique_ptr<SurrogateMaker> maker = surrogateKindInfo(kind)->newMaker();
      if (kind == SurrogateKind::kPatternJitter && length == INT_MAX) {
        // Counts for windows of 2^31 stamps are refused, not allocated.
        EXPECT_EQ(maker->prepare(setup), SurrogatePrepareError::kOutOfMemory);
        setup.Fmin = 4.0f;
      }
      ASSERT_EQ(maker->prepare(setup), SurrogatePrepareError::kNone);
      for (std::uint64_t index = 0; index < 20; ++index) {
        TrialSet out;
        ASSERT_EQ(maker->make(9, index, out), kSuccess);
        for (int i = 0; i < trials.count(); ++i) {
          const int* t = trials.stamps(i);
          const int* s = out.stamps(i);
          for (int j = 0; j < trials.counts()[i]; ++j) {
            const StampWindow w = jitterWindow(t[j], length);
            EXPECT_GE(s[j], w.first) << surrogateKindName(kind) << " " << length;
            EXPECT_LE(s[j], w.last) << surrogateKindName(kind) << " " << length;
            if (j > 0) {
              EXPECT_LE(s[j - 1], s[j]);
            }
          }
        }
      }
    }
  }
}

TEST(ExactKinds, SameSurrogateScoresOnAnyThreadCount) {
  const TrialSet raw = synthetic::burstingNeuron(8, 6, 1000, 1000.0f, 0.4, 40.0);
  TrialSet sorted;
  ASSERT_EQ(copySortedTrials(raw.trains(), raw.counts(), raw.count(), sorted),
            TrialCopyError::kNone);
  for (const SurrogateKind kind :
       {SurrogateKind::kPatternJitter, SurrogateKind::kGroupShuffle}) {
    std::vector<std::vector<float>> scores;
    for (const int threads : {1, 4}) {
      SignificanceSettings settings;
      settings.surrogateCount = 24;
      settings.threadCount = threads;
      settings.kind = kind;
      settings.sequential = false;
      std::vector<float> these(24);
      int used = 0;
      ASSERT_EQ(scoreSurrogates(sorted, 1000, 1000.0f, 12.0f, 100.0f, settings,
                                these.data(), used),
                SignificanceError::kNone)
          << surrogateKindName(kind);
      scores.push_back(these);
    }
    EXPECT_EQ(scores[0], scores[1]) << surrogateKindName(kind);
  }
}

}  // namespace
}  // namespace vantorel
