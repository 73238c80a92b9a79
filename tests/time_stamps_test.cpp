// The time-stamp rule the front ends share: truncation toward zero into the
// int range, refusal of what does not fit, then the per-trial sort.
#include "frontend/time_stamps.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

namespace vantorel {
namespace {

// Drives toTimeStamp through rows of value, expected error and expected int, and convertTimeStamps
// through small arrays served by a callback. Together they check that one value is truncated,
// range-checked and written only if accepted, and that a whole trial stops at its first refused
// value or comes out sorted.
template <typename T>
struct StampCase {
  T value;
  StampError error;
  int expected;  // when accepted
};

template <typename T>
void checkCases(const std::vector<StampCase<T>>& cases) {
  for (const StampCase<T>& c : cases) {
    // A sentinel that no accepted row expects, so an untouched `out` can be told from a written
    // one.
    int out = 12345;
    const StampError error = toTimeStamp(c.value, out);
    // The long double cast prints an int8_t value as a number; streamed as it is, it would appear
    // as a character.
    EXPECT_EQ(static_cast<int>(error), static_cast<int>(c.error))
        << static_cast<long double>(c.value);
    // The branch follows the error actually returned, so the write rule is checked even when the
    // error itself is wrong.
    EXPECT_EQ(out, error == StampError::kNone ? c.expected : 12345)
        << "refused values must not be written";
  }
}

TEST(ToTimeStamp, FloatingValuesTruncateTowardZero) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Truncation comes before the range test, so the accepted values lie strictly between
  // -2147483649 and 2147483648: 2147483647.999 gives 2147483647, while 2147483648.0 is refused.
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
  // INT_MAX has no exact float and rounds up to 2^31, so a test of `value <= float(INT_MAX)` would
  // wrongly let 2147483648.0f through.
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
  // In a mixed comparison INT_MIN would turn into a huge unsigned number, and even 0 would seem to
  // lie below the range.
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

// Truncated in input order the values are 30, -2, 10, 10, 0; sorting then gives -2, 0, 10, 10, 30,
// with the duplicate kept.
TEST(ConvertTimeStamps, ConvertsEveryValueThenSorts) {
  const double values[] = {30.5, -2.5, 10.0, 10.9, -0.9};
  std::vector<int> out(5, 7);
  std::size_t bad = 99;
  EXPECT_EQ(convertTimeStamps(
                5, [&values](std::size_t j) { return values[j]; }, out.data(),
                bad),
            StampError::kNone);
  // Success resets the index from 99 to 0, so 0 alone does not mean that the first value was
  // refused; the returned error decides.
  EXPECT_EQ(bad, 0u);
  EXPECT_EQ(out, (std::vector<int>{-2, 0, 10, 10, 30}));

  // Already sorted input stays as it is; an empty trial is fine.
  const std::uint16_t sorted[] = {1, 4, 65535};
  std::vector<int> kept(3);
  EXPECT_EQ(convertTimeStamps(
                3, [&sorted](std::size_t j) { return sorted[j]; }, kept.data(),
                bad),
            StampError::kNone);
  EXPECT_EQ(kept, (std::vector<int>{1, 4, 65535}));
  // With a count of 0 a null output is accepted, as there is nothing to write.
  EXPECT_EQ(convertTimeStamps(
                0, [](std::size_t) { return 0.0; }, nullptr, bad),
            StampError::kNone);
}

TEST(ConvertTimeStamps, StopsAtTheFirstRefusedValue) {
  struct Case {
    std::vector<double> values;
    StampError error;
    std::size_t bad;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The first two rows hold both kinds of bad value in opposite order: position decides which
  // error is reported, not its kind.
  const Case cases[] = {
      {{1.0, 2.0, nan, 4e9}, StampError::kNotFinite, 2},
      {{1.0, 4e9, nan}, StampError::kOutOfRange, 1},
      {{-2147483649.0}, StampError::kOutOfRange, 0},
  };
  for (const Case& c : cases) {
    std::vector<int> out(c.values.size());
    std::size_t bad = 99;
    std::size_t reads = 0;
    EXPECT_EQ(convertTimeStamps(
                  c.values.size(),
                  [&](std::size_t j) {
                    ++reads;
                    return c.values[j];
                  },
                  out.data(), bad),
              c.error);
    EXPECT_EQ(bad, c.bad);
    // Each value up to the refused one is read exactly once: in the first row bad is 2, so 3 of
    // the 4 values are read. A separate validation pass ahead of the conversion would break this
    // count.
    EXPECT_EQ(reads, c.bad + 1) << "values after the refused one are read";
  }
}

TEST(ConvertTimeStamps, MoreThanIntMaxValuesAreRefusedUnread) {
  std::size_t bad = 99;
  bool read = false;
  // The cast comes before the addition because INT_MAX + 1 overflows in int. The count must be
  // refused before any access, since the output is null here.
  EXPECT_EQ(convertTimeStamps(
                static_cast<std::size_t>(INT_MAX) + 1,
                [&read](std::size_t) {
                  read = true;
                  return 0;
                },
                nullptr, bad),
            StampError::kTooMany);
  EXPECT_FALSE(read);
  EXPECT_EQ(bad, 0u);
}

}  // namespace
}  // namespace vantorel
