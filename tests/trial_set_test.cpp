/*
 * Checks a container that keeps the time stamps of many trials in one contiguous block, with a
 * count and a pointer per trial. One test fills it by layout: sizes first, then values through
 * stamps(), then a sort within each trial. The other grows it by append and compares it with a
 * plain vector of vectors.
 */
#include "scoring/trial_set.h"

#include <gtest/gtest.h>

#include <vector>

namespace vantorel {
namespace {

std::vector<int> trialOf(const TrialSet& set, int i) {
  const SpikeTrain train = set.train(i);
  // An empty trial has a null entry in trains(), so it returns before the pointer is used as a
  // range.
  if (train.count == 0) return {};
  return std::vector<int>(train.timeStamps, train.timeStamps + train.count);
}

TEST(TrialSet, LayOutGivesEachTrialItsSlotAndEmptyTrialsNullPointers) {
  TrialSet set;
  const int counts[] = {2, 0, 3, -1};
  set.layOut(counts, 4);
  ASSERT_EQ(set.count(), 4);
  EXPECT_EQ(set.spikeTotal(), 5u);
  EXPECT_EQ(set.counts()[3], 0);  // a negative count is an empty trial
  EXPECT_EQ(set.trains()[1], nullptr);
  EXPECT_EQ(set.trains()[3], nullptr);
  EXPECT_EQ(set.trains()[0], set.allStamps());
  // Trial 0 takes slots 0 and 1 and trial 1 takes none, so trial 2 starts at offset 2.
  EXPECT_EQ(set.trains()[2], set.allStamps() + 2);
  int* third = set.stamps(2);
  third[0] = 9;
  third[1] = 1;
  third[2] = 5;
  set.stamps(0)[0] = 3;
  set.stamps(0)[1] = 3;
  set.sortEachTrial();
  EXPECT_EQ(trialOf(set, 0), (std::vector<int>{3, 3}));
  EXPECT_EQ(trialOf(set, 2), (std::vector<int>{1, 5, 9}));

  // The same layout keeps the storage; another one replaces it.
  TrialSet copy;
  copy.layOutLike(set);
  const int* storage = copy.allStamps();
  copy.stamps(2)[0] = 7;
  copy.layOutLike(set);
  EXPECT_EQ(copy.allStamps(), storage);
  // The 7 survives because an identical layout does not clear the stamps.
  EXPECT_EQ(copy.stamps(2)[0], 7);
  const int other[] = {1};
  copy.layOut(other, 1);
  EXPECT_EQ(copy.count(), 1);
  EXPECT_EQ(copy.stamps(0)[0], 0);

  set.clear();
  EXPECT_EQ(set.count(), 0);
  EXPECT_EQ(set.spikeTotal(), 0u);
  set.clear();
  EXPECT_EQ(set.count(), 0);
}

// Appending moves the block as it grows: every pointer must follow it.
TEST(TrialSet, AppendKeepsEveryPointerOnItsTrial) {
  TrialSet set;
  std::vector<std::vector<int>> trials;
  for (int i = 0; i < 200; ++i) {
    std::vector<int> trial(static_cast<std::size_t>(i % 7 == 3 ? 0 : i + 1));
    // Values are unique across trials because j stays below 200: trial 5 holds 5000 to 5005, so a
    // pointer on the wrong trial shows up.
    for (std::size_t j = 0; j < trial.size(); ++j) trial[j] = i * 1000 + static_cast<int>(j);
    set.append(trial);
    trials.push_back(trial);
  }
  ASSERT_EQ(set.count(), 200);
  for (int i = 0; i < 200; ++i) {
    EXPECT_EQ(trialOf(set, i), trials[static_cast<std::size_t>(i)]) << i;
    EXPECT_EQ(set.trains()[i] == nullptr, trials[static_cast<std::size_t>(i)].empty()) << i;
  }
}

}  // namespace
}  // namespace vantorel
