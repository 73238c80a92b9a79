/*
 * Checks the table of surrogate kinds and the makers it creates against the lower-level functions
 * for the same kinds. A maker is created from a table entry, prepared with a setup, copied per
 * worker, and then asked for surrogates by seed and index. The reference path builds the same
 * surrogate without a maker, so the two results can be compared spike by spike. The other tests
 * cover whether a kind can change given trials at all, and how limits, unknown kinds and bad
 * setups are refused.
 */
#include "scoring/surrogate_kinds.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "scoring/burst_jitter.h"
#include "scoring/spike_surrogates.h"
#include "scoring/surrogate_significance.h"
#include "tests/support/synthetic_neurons.h"

namespace vantorel {
namespace {

constexpr int kLength = 1000;
constexpr float kFs = 1000.0f;
constexpr int kJitter = 30;

using synthetic::trialsOf;

// A bursting neuron's trials, sorted, as the test hands them to a maker.
TrialSet neuron() {
  const TrialSet raw = synthetic::burstingNeuron(5, 6, kLength, kFs, 0.4, 40.0);
  TrialSet sorted;
  // EXPECT rather than ASSERT, because a fatal assertion returns without a value and so cannot be
  // used in a function that returns a TrialSet.
  EXPECT_EQ(copySortedTrials(raw.trains(), raw.counts(), raw.count(), sorted),
            TrialCopyError::kNone);
  return sorted;
}

SurrogateSetup setupOf(const TrialSet& sorted, SurrogateKind kind) {
  SurrogateSetup setup;
  // Only the address is stored, so the trials passed in must outlive the setup.
  setup.sorted = &sorted;
  setup.trialLength = kLength;
  setup.samplingRate = kFs;
  // The band 4 to 100 is repeated as literals in byItsOwnFunctions. Change both together, or the
  // reference models no longer match the maker's.
  setup.Fmin = 4.0f;
  setup.Fmax = 100.0f;
  setup.jitter = surrogateKindNeedsJitter(kind) ? kJitter : 0;
  return setup;
}

// Surrogate `index` under `seed` as the kind's own functions make it.
std::vector<std::vector<int>> byItsOwnFunctions(const TrialSet& sorted,
                                                SurrogateKind kind,
                                                std::uint64_t seed,
                                                std::uint64_t index) {
  TrialSet out;
  if (kind == SurrogateKind::kPatternJitter || kind == SurrogateKind::kGroupShuffle) {
    // The per-trial functions below write straight into out.stamps(i), so the layout has to exist
    // before the loop.
    out.layOutLike(sorted);
    // One generator runs through all trials in order, so the draws for a trial depend on the
    // trials before it. Reordering the loop or reseeding inside it would give a different
    // surrogate.
    std::mt19937_64 rng(surrogateSeed(seed, index));
    PatternJitterModel pattern;
    EXPECT_TRUE(patternJitterModel(kLength, kFs, 4.0f, 100.0f, pattern));
    GroupShuffleModel groups;
    EXPECT_TRUE(groupShuffleModel(sorted, kLength, kFs, 4.0f, 100.0f, groups));
    PatternJitterScratch patternScratch;
    GroupShuffleScratch groupScratch;
    for (int i = 0; i < sorted.count(); ++i) {
      if (kind == SurrogateKind::kPatternJitter)
        patternJitterTrial(sorted.stamps(i), sorted.counts()[i], pattern, rng,
                           patternScratch, out.stamps(i));
      else
        groupShuffleTrial(sorted.stamps(i), sorted.counts()[i], groups, rng,
                          groupScratch, out.stamps(i));
    }
  } else if (kind == SurrogateKind::kBurstJitter) {
    BurstJitterModel model;
    EXPECT_EQ(prepareBurstJitter(sorted, kLength, kFs, 4.0f, 100.0f, model),
              BurstJitterError::kNone);
    BurstJitterScratch scratch;
    EXPECT_EQ(makeSurrogate(sorted, model, seed, index, out, scratch), kSuccess);
  } else {
    std::vector<std::int64_t> intervals;
    EXPECT_EQ(makeSurrogate(sorted, kind, kJitter, kLength, seed, index, out,
                            intervals),
              kSuccess);
  }
  return trialsOf(out);
}

TEST(SurrogateKinds, EveryMakerMakesWhatItsKindsFunctionsMake) {
  const TrialSet sorted = neuron();
  std::set<std::string> names;
  for (const SurrogateKindInfo& info : kSurrogateKinds) {
    names.insert(info.name);
    const std::unique_ptr<SurrogateMaker> maker = info.newMaker();
    ASSERT_NE(maker, nullptr) << info.name;
    // The setup is a temporary that ends with this statement, while the sorted trials live until
    // the test ends.
    ASSERT_EQ(maker->prepare(setupOf(sorted, info.kind)),
              SurrogatePrepareError::kNone)
        << info.name;
    // Two workers' copies, one of them making another surrogate first:
    // a surrogate depends on (seed, index) alone.
    const std::unique_ptr<SurrogateMaker> one = maker->forWorker();
    const std::unique_ptr<SurrogateMaker> other = maker->forWorker();
    ASSERT_NE(one, nullptr);
    ASSERT_NE(other, nullptr);
    TrialSet a, b, c;
    ASSERT_EQ(one->make(7, 5, a), kSuccess) << info.name;
    ASSERT_EQ(other->make(7, 3, c), kSuccess) << info.name;
    ASSERT_EQ(other->make(7, 5, b), kSuccess) << info.name;
    EXPECT_EQ(trialsOf(a), trialsOf(b)) << info.name;
    EXPECT_NE(trialsOf(a), trialsOf(c)) << info.name;
    // Rules out a maker that merely copies its input, which would still pass the comparison of a
    // with b.
    EXPECT_NE(trialsOf(a), trialsOf(sorted)) << info.name;
    EXPECT_EQ(trialsOf(a), byItsOwnFunctions(sorted, info.kind, 7, 5))
        << info.name;
  }
  // A name used twice would be stored once, leaving the set smaller than the table.
  EXPECT_EQ(names.size(), sizeof kSurrogateKinds / sizeof kSurrogateKinds[0]);
}

TEST(SurrogateKinds, CanDifferAsEachKindMovesSpikes) {
  // Equal intervals: nothing to shuffle, yet every spike can move.
  const TrialSet even = synthetic::setOf({{100, 200, 300, 400}, {50, 150}});
  // Single spikes in trials of one sample: nothing can change.
  const TrialSet stuck = synthetic::setOf({{0}, {1}});
  struct Case {
    SurrogateKind kind;
    bool even, stuck;
  };
  // In the even set the first trial has intervals 100, 100, 100 and the second a single 100, so
  // any reordering restores the same stamps. Both shuffles therefore expect false, and the three
  // jitters true.
  const Case cases[] = {{SurrogateKind::kIsiShuffle, false, false},
                        {SurrogateKind::kJitter, true, false},
                        {SurrogateKind::kBurstJitter, true, false},
                        {SurrogateKind::kPatternJitter, true, false},
                        {SurrogateKind::kGroupShuffle, false, false}};
  for (const Case& c : cases) {
    const std::unique_ptr<SurrogateMaker> maker =
        surrogateKindInfo(c.kind)->newMaker();
    EXPECT_EQ(maker->canDiffer(even, kLength), c.even) << surrogateKindName(c.kind);
    EXPECT_EQ(maker->canDiffer(stuck, 1), c.stuck) << surrogateKindName(c.kind);
    EXPECT_EQ(surrogatesCanDiffer(even, c.kind, kLength), c.even);
  }
  EXPECT_FALSE(surrogatesCanDiffer(even, static_cast<SurrogateKind>(9), kLength));
}

TEST(SurrogateKinds, LimitsAndRefusals) {
  for (const SurrogateKindInfo& info : kSurrogateKinds) {
    EXPECT_TRUE(takesTrialLength(info.kind, info.maxTrialLength)) << info.name;
    // The limit itself is accepted and one more is refused. A kind at kAnyTrialLength has no
    // longer length to try.
    if (info.maxTrialLength < kAnyTrialLength) {
      EXPECT_FALSE(takesTrialLength(info.kind, info.maxTrialLength + 1));
    }
    // Converting to std::string compares the text, not the pointers.
    EXPECT_NE(std::string(info.description), "") << info.name;
    // A maker not prepared makes nothing.
    TrialSet out;
    EXPECT_EQ(info.newMaker()->make(1, 0, out), kFailure) << info.name;
  }
  EXPECT_FALSE(takesTrialLength(static_cast<SurrogateKind>(9), 10));
  EXPECT_EQ(surrogateKindInfo(static_cast<SurrogateKind>(9)), nullptr);

  const TrialSet sorted = neuron();
  SurrogateSetup setup = setupOf(sorted, SurrogateKind::kBurstJitter);
  setup.trialLength = kMaxBurstJitterTrialLength + 1;
  const SurrogateKindInfo& burstJitter =
      *surrogateKindInfo(SurrogateKind::kBurstJitter);
  EXPECT_EQ(burstJitter.newMaker()->prepare(setup),
            SurrogatePrepareError::kTrialTooLong);
  // Rebuilding the setup restores the length of 1000, so the band is the only thing left to
  // refuse: 600 against a half rate of 500.
  setup = setupOf(sorted, SurrogateKind::kBurstJitter);
  setup.Fmax = 600.0f;  // above fs / 2
  EXPECT_EQ(burstJitter.newMaker()->prepare(setup),
            SurrogatePrepareError::kRefused);
}

}  // namespace
}  // namespace vantorel
