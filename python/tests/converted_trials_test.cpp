// The Python module's trial set, in plain C++ so that the sanitizer build
// checks it too. The per-value rule itself is tested in
// tests/time_stamps_test.cpp.
#include "python/src/converted_trials.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace vantorel {
namespace python {
namespace {

TEST(ConvertedTrials, SortsEachTrialAndViewsEmptyOnesAsNull) {
  ConvertedTrials set;
  std::size_t bad = 99;
  const double first[] = {30.5, -2.5, 10.0, 10.9};
  const std::int64_t second[] = {7, 3};
  // Every other value of a strided source: 5, 1, 3.
  const double strided[] = {5.0, -1.0, 1.0, -1.0, 3.0};
  ASSERT_EQ(set.addTrial(first, 4, 1, bad), StampError::kNone);
  ASSERT_EQ(set.addTrial(second, 0, 1, bad), StampError::kNone);
  ASSERT_EQ(set.addTrial(second, 2, 1, bad), StampError::kNone);
  ASSERT_EQ(set.addTrial(strided, 3, 2, bad), StampError::kNone);
  std::vector<const int*> trains;
  std::vector<int> counts;
  set.view(trains, counts);
  ASSERT_EQ(counts, (std::vector<int>{4, 0, 2, 3}));
  EXPECT_EQ(std::vector<int>(trains[0], trains[0] + 4),
            (std::vector<int>{-2, 10, 10, 30}));
  EXPECT_EQ(trains[1], nullptr);
  EXPECT_EQ(std::vector<int>(trains[2], trains[2] + 2),
            (std::vector<int>{3, 7}));
  EXPECT_EQ(std::vector<int>(trains[3], trains[3] + 3),
            (std::vector<int>{1, 3, 5}));
}

TEST(ConvertedTrials, ARefusedTrialNamesItsValueAndIsNotAdded) {
  ConvertedTrials set;
  std::size_t bad = 99;
  const double values[] = {1.0, 2.0, std::nan(""), 4e9};
  EXPECT_EQ(set.addTrial(values, 4, 1, bad), StampError::kNotFinite);
  EXPECT_EQ(bad, 2u);
  const double later[] = {1.0, 4e9};
  EXPECT_EQ(set.addTrial(later, 2, 1, bad), StampError::kOutOfRange);
  EXPECT_EQ(bad, 1u);
  EXPECT_EQ(set.trialCount(), 0u);
}

}  // namespace
}  // namespace python
}  // namespace vantorel
