// The time-stamp conversion of the Python module, in plain C++ so that the
// sanitizer build checks it too.
#include "python/src/converted_trials.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace vantorel {
namespace python {
namespace {

template <typename T>
struct StampCase {
  T value;
  StampError error;
  int expected;  // when accepted
};

template <typename T>
void checkCases(const std::vector<StampCase<T>>& cases) {
  for (const StampCase<T>& c : cases) {
    int out = 12345;
    const StampError error = toTimeStamp(c.value, out);
    EXPECT_EQ(static_cast<int>(error), static_cast<int>(c.error))
        << static_cast<long double>(c.value);
    EXPECT_EQ(out, error == StampError::kNone ? c.expected : 12345)
        << "refused values must not be written";
  }
}

TEST(ToTimeStamp, FloatingValuesTruncateTowardZero) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  checkCases<double>({
      {12.9, StampError::kNone, 12},
      {-3.7, StampError::kNone, -3},
      {-0.5, StampError::kNone, 0},
      {2147483647.0, StampError::kNone, 2147483647},
      {2147483647.999, StampError::kNone, 2147483647},
      {2147483648.0, StampError::kOutOfRange, 0},
      {-2147483648.0, StampError::kNone, -2147483647 - 1},
      {-2147483648.999, StampError::kNone, -2147483647 - 1},
      {-2147483649.0, StampError::kOutOfRange, 0},
      {1e300, StampError::kOutOfRange, 0},
      {inf, StampError::kNotFinite, 0},
      {-inf, StampError::kNotFinite, 0},
      {nan, StampError::kNotFinite, 0},
  });
  // Long double keeps digits that double would round up to 2^31.
  checkCases<long double>({
      {2147483647.9999999L, StampError::kNone, 2147483647},
      {-2147483648.9999999L, StampError::kNone, -2147483647 - 1},
      {2147483648.0L, StampError::kOutOfRange, 0},
  });
  checkCases<float>({
      {16777216.0f, StampError::kNone, 16777216},
      {2147483648.0f, StampError::kOutOfRange, 0},
      {-2147483648.0f, StampError::kNone, -2147483647 - 1},
  });
}

TEST(ToTimeStamp, IntegersOutsideInt32AreRefused) {
  checkCases<std::int64_t>({
      {2147483647, StampError::kNone, 2147483647},
      {2147483648LL, StampError::kOutOfRange, 0},
      {-2147483648LL, StampError::kNone, -2147483647 - 1},
      {-2147483649LL, StampError::kOutOfRange, 0},
      {std::numeric_limits<std::int64_t>::min(), StampError::kOutOfRange, 0},
  });
  checkCases<std::uint64_t>({
      {0, StampError::kNone, 0},
      {2147483647u, StampError::kNone, 2147483647},
      {2147483648u, StampError::kOutOfRange, 0},
      {std::numeric_limits<std::uint64_t>::max(), StampError::kOutOfRange, 0},
  });
  // Narrow types compare by value, not through a narrowed limit.
  checkCases<std::int8_t>({{-128, StampError::kNone, -128}});
  checkCases<std::uint16_t>({{65535, StampError::kNone, 65535}});
}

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
