/*
 * Checks how five loosely typed call arguments (sampling frequency, trial length, trial list and
 * the two band limits) become the plain floats, int and sorted int trials of a CallArguments. Call
 * builds a valid set of arguments together with the storage behind them; a test replaces or spoils
 * some of them, runs convertArguments and looks at the result code and the converted values. The
 * number helpers below that conversion are tested first, then accepted forms, then a table of
 * refusals with the place each must report, and last the text made from a result. Views point into
 * their Call, so a Call has to outlive the conversion that reads it.
 */
#include "mex/argument_conversion.h"
#include "frontend/time_stamps.h"
#include "frontend/values.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "tests/support/array_views.h"

namespace vantorel {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Storage for the views of one call; the views borrow from it.
struct Call {
  // Views keep raw pointers into the inner vectors. Growing the outer vector moves those inner
  // vectors but not their heap blocks, so views made earlier stay valid. A copied Call would have
  // views that still point into the original's buffers.
  std::vector<std::vector<unsigned char>> buffers;
  ArrayView args[5];

  // Copies the values as raw bytes into a new buffer and describes them with a view. Neither the
  // class against T nor dims against the number of values is checked, so the caller has to pair
  // them correctly.
  template <typename T>
  ArrayView numeric(ValueClass c, std::vector<T> values,
                    std::vector<std::size_t> dims) {
    std::vector<unsigned char> bytes(values.size() * sizeof(T));
    // memcpy must not be given a null pointer even for zero bytes, and an empty vector's data()
    // may be null.
    if (!values.empty()) std::memcpy(bytes.data(), values.data(), bytes.size());
    buffers.push_back(std::move(bytes));
    ArrayView view;
    view.valueClass = c;
    view.dims = std::move(dims);
    // An array without elements gets null data, so a conversion that read it regardless of its
    // count would show up.
    view.data = buffers.back().empty() ? nullptr : buffers.back().data();
    return view;
  }
  ArrayView scalar(double v) {
    return numeric<double>(ValueClass::kDouble, {v}, {1, 1});
  }
  ArrayView row(std::vector<double> v) {
    // The size is read before the vector is moved from. An empty list gives a 1x0 array.
    const std::size_t n = v.size();
    return numeric<double>(ValueClass::kDouble, std::move(v), {1, n});
  }
  // Static because a cell array needs no byte buffer: its elements are views held inside it. Dims
  // are taken as given, so a test can state a shape that does not match the elements.
  static ArrayView cells(std::vector<ArrayView> elements,
                         std::vector<std::size_t> dims) {
    ArrayView view;
    view.valueClass = ValueClass::kCell;
    view.dims = std::move(dims);
    view.cells = std::move(elements);
    return view;
  }

  // fs 1000, TrialLength 2000, three trials, band 4..100.
  Call() {
    args[0] = scalar(1000.0);
    args[1] = scalar(2000.0);
    // One unsorted trial, one empty and one with a fractional stamp. The refusal cases named
    // "trial 2 empty ..." that only set a flag rely on the second trial being empty here.
    args[2] = cells({row({30, 10, 20}), row({}), row({5.5})}, {1, 3});
    args[3] = scalar(4.0);
    args[4] = scalar(100.0);
  }
};

// Copies the converted trials into vectors so that a whole set can be compared with one ==. It
// also requires a trial without spikes to have a null pointer; adding a count of 0 to that pointer
// is still valid in C++.
std::vector<std::vector<int>> trialsOf(const CallArguments& call) {
  std::vector<std::vector<int>> trials;
  for (int i = 0; i < call.trials.count(); ++i) {
    const int* p = call.trials.trains()[i];
    const int n = call.trials.counts()[i];
    if (n == 0) {
      // EXPECT rather than ASSERT, since a fatal assertion returns without a value and cannot be
      // used in a function that returns one.
      EXPECT_EQ(p, nullptr) << "trial " << i;
    }
    trials.emplace_back(p, p + n);
  }
  return trials;
}

// The comparisons are exact, with no tolerance: the result has to be the one float that IEEE
// round-to-nearest gives, including the step from the largest float to infinity.
TEST(NearestFloat, RoundsToNearestAndOverflowsLikeIeee) {
  struct Case {
    double in;
    float out;
  };
  const float kMax = std::numeric_limits<float>::max();
  const float kFInf = std::numeric_limits<float>::infinity();
  const Case cases[] = {
      {0.0, 0.0f},
      {1000.0, 1000.0f},
      // 1000.1 lies 1638.4 steps of 2^-14 above 1000: the float is 1638 steps.
      {1000.1, 1000.0f + 1638.0f / 16384.0f},
      {-3.25, -3.25f},
      {0x1.fffffefffffffp+127, kMax},  // above FLT_MAX, below the midpoint
      {0x1.ffffffp+127, kFInf},        // the midpoint ties to infinity
      {1e300, kFInf},
      {-1e300, -kFInf},
      {-0x1.fffffefffffffp+127, -kMax},
      {kInf, kFInf},
      {-kInf, -kFInf},
  };
  for (const Case& c : cases) EXPECT_EQ(nearestFloat(c.in), c.out) << c.in;
  // NaN and -0.0 are tested apart from the table because == cannot judge them: NaN equals nothing,
  // and -0.0 equals 0.0.
  EXPECT_TRUE(std::isnan(nearestFloat(kNaN)));
  EXPECT_TRUE(std::signbit(nearestFloat(-0.0)));
}

// The range is judged after the fraction is dropped: 2147483647.99 becomes 2147483647 and passes,
// while 2147483648.0 is refused. At the low end -2147483648.99 still becomes the smallest int.
TEST(TruncateToInt, TruncatesTowardZeroInsideTheIntRangeOnly) {
  struct Case {
    double in;
    bool ok;
    int out;
  };
  // The smallest int is written as -2147483647 - 1 because the literal 2147483648 does not fit an
  // int.
  const Case cases[] = {
      {12.9, true, 12},
      {-3.7, true, -3},
      {-0.5, true, 0},
      {20.9, true, 20},
      {2147483647.0, true, 2147483647},
      {2147483647.99, true, 2147483647},
      {-2147483648.0, true, -2147483647 - 1},
      {-2147483648.99, true, -2147483647 - 1},
      {2147483648.0, false, 7},
      {-2147483649.0, false, 7},
      {1e300, false, 7},
      {kInf, false, 7},
      {-kInf, false, 7},
      {kNaN, false, 7},
  };
  for (const Case& c : cases) {
    // The refused rows expect 7, the value set here, so a refusal must leave the output as it was.
    int out = 7;
    EXPECT_EQ(toTimeStamp(c.in, out) == StampError::kNone, c.ok) << c.in;
    EXPECT_EQ(out, c.out) << c.in;
  }
}

// An array without dimensions counts as 0 elements, not as the empty product 1, and a single zero
// dimension makes the count 0 whatever the others are.
TEST(ElementCount, MultipliesDimsAndSaturates) {
  ArrayView v;
  EXPECT_EQ(elementCount(v), 0u);
  v.dims = {1, 5};
  EXPECT_EQ(elementCount(v), 5u);
  v.dims = {2, 0, 3};
  EXPECT_EQ(elementCount(v), 0u);
  // With a 64-bit size_t the true product, 3 * (2^63 - 1), would wrap to 2^63 - 3 and look like a
  // real count. Saturating at SIZE_MAX keeps the overflow visible.
  v.dims = {SIZE_MAX / 2, 3};
  EXPECT_EQ(elementCount(v), SIZE_MAX);
}

// Truncation comes with sorting, and duplicates and negative stamps are kept: 12.9 and 12.0 both
// become 12, and -3.7 becomes -3, giving -3, 12, 12, 40.
TEST(ConvertArguments, ConvertsScalarsAndSortsTruncatedTrials) {
  Call call;
  call.args[0] = call.scalar(1000.1);
  call.args[1] = call.scalar(20.9);
  call.args[2] =
      Call::cells({call.row({12.9, -3.7, 40.0, 12.0}), call.row({})}, {1, 2});
  CallArguments out;
  // The ASSERT on the code ends the test before the outputs are read, since they mean something
  // only after a successful conversion.
  const ConversionResult r = convertArguments(call.args, out);
  ASSERT_EQ(r.code, ConversionCode::kConverted);
  EXPECT_EQ(out.samplingFrequency, nearestFloat(1000.1));
  EXPECT_EQ(out.trialLength, 20);
  EXPECT_EQ(out.Fmin, 4.0f);
  EXPECT_EQ(out.Fmax, 100.0f);
  const std::vector<std::vector<int>> expected = {{-3, 12, 12, 40}, {}};
  EXPECT_EQ(trialsOf(out), expected);
}

// A vector is any shape with at most one dimension other than 1, so a row, a column, a 1x1x3 array
// and a single dimension must all give the same trials. Four trial shapes times three list shapes
// make 12 conversions.
TEST(ConvertArguments, AnyVectorShapeOfListAndTrialGivesTheSameSet) {
  const std::vector<double> stamps = {30, 10, 20};
  const std::vector<std::vector<std::size_t>> trialShapes = {
      {1, 3}, {3, 1}, {1, 1, 3}, {3}};
  const std::vector<std::vector<std::size_t>> listShapes = {
      {1, 2}, {2, 1}, {1, 1, 2}};
  const std::vector<std::vector<int>> expected = {{10, 20, 30}, {7}};
  for (const auto& trialShape : trialShapes) {
    for (const auto& listShape : listShapes) {
      Call call;
      call.args[2] = Call::cells(
          {call.numeric<double>(ValueClass::kDouble, stamps, trialShape),
           call.scalar(7.2)},
          listShape);
      CallArguments out;
      ASSERT_EQ(convertArguments(call.args, out).code,
                ConversionCode::kConverted);
      EXPECT_EQ(trialsOf(out), expected)
          << "trial dims " << trialShape.size() << " list dims "
          << listShape.size();
    }
  }
}

// The same stamps go in through each numeric class. The 255 and 65535 entries are the largest
// values of their unsigned classes, so reading them as signed would give -1; the 32-bit rows use
// INT32_MIN and 2147483647, the two ends of the int range.
TEST(ConvertArguments, EveryNumericClassConvertsAsFromDouble) {
  Call call;
  std::vector<ArrayView> trials = {
      call.numeric<double>(ValueClass::kDouble, {9.9, -2.5, 3}, {1, 3}),
      call.numeric<float>(ValueClass::kSingle, {9.9f, -2.5f, 3}, {1, 3}),
      call.numeric<std::int8_t>(ValueClass::kInt8, {9, -2, 3}, {1, 3}),
      call.numeric<std::uint8_t>(ValueClass::kUint8, {9, 255, 3}, {1, 3}),
      call.numeric<std::int16_t>(ValueClass::kInt16, {9, -2, 3}, {1, 3}),
      call.numeric<std::uint16_t>(ValueClass::kUint16, {9, 65535, 3}, {1, 3}),
      call.numeric<std::int32_t>(ValueClass::kInt32, {9, INT32_MIN, 3}, {1, 3}),
      call.numeric<std::uint32_t>(ValueClass::kUint32, {9, 2147483647u, 3},
                                  {1, 3}),
      call.numeric<std::int64_t>(ValueClass::kInt64, {9, -2, 3}, {1, 3}),
      call.numeric<std::uint64_t>(ValueClass::kUint64, {9, 2, 3}, {1, 3}),
  };
  // The list is passed by copy, so trials.size() can be read in the same call.
  call.args[2] = Call::cells(trials, {1, trials.size()});
  // Integer classes as scalars too.
  call.args[1] =
      call.numeric<std::int32_t>(ValueClass::kInt32, {2000}, {1, 1});
  // 4.5 is exact in float and in double, so the comparison below needs no tolerance.
  call.args[3] = call.numeric<float>(ValueClass::kSingle, {4.5f}, {1, 1});
  CallArguments out;
  ASSERT_EQ(convertArguments(call.args, out).code, ConversionCode::kConverted);
  EXPECT_EQ(out.trialLength, 2000);
  EXPECT_EQ(out.Fmin, 4.5f);
  // One row for each class, in the order of the list above. For the double row, 9.9, -2.5, 3
  // truncate to 9, -2, 3 and then sort to -2, 3, 9.
  const std::vector<std::vector<int>> expected = {
      {-2, 3, 9}, {-2, 3, 9},         {-2, 3, 9},     {3, 9, 255},
      {-2, 3, 9}, {3, 9, 65535},      {INT32_MIN, 3, 9}, {3, 9, 2147483647},
      {-2, 3, 9}, {2, 3, 9}};
  EXPECT_EQ(trialsOf(out), expected);
}

// An element that is not there, or has a zero in any dimension, is a trial of its own with no
// spikes. It is neither refused nor dropped, so the numbering of the later trials does not shift.
// A 2x3x0 array passes here although two of its dimensions exceed 1.
TEST(ConvertArguments, AbsentAndEmptyElementsAreTrialsWithoutSpikes) {
  Call call;
  ArrayView absent;
  absent.present = false;
  call.args[2] = Call::cells(
      {absent, call.numeric<double>(ValueClass::kDouble, {}, {0, 3}),
       call.numeric<double>(ValueClass::kDouble, {}, {2, 3, 0}),
       call.numeric<std::int16_t>(ValueClass::kInt16, {}, {0, 0})},
      {1, 4});
  CallArguments out;
  ASSERT_EQ(convertArguments(call.args, out).code, ConversionCode::kConverted);
  // Four trials are expected, each empty; trialsOf also checks that their pointers are null.
  EXPECT_EQ(trialsOf(out), std::vector<std::vector<int>>(4));
}

// An empty trial list has a result code of its own, which is not a refusal, and it is returned as
// soon as the list is seen. Any zero dimension makes the list empty, so 0x3 and 3x0 count as well
// as 0x0.
TEST(ConvertArguments, EmptyListStopsBeforeTheBandIsRead) {
  for (const std::vector<std::size_t>& dims :
       std::vector<std::vector<std::size_t>>{{0, 0}, {1, 0}, {0, 3}, {3, 0}}) {
    Call call;
    call.args[2] = Call::cells({}, dims);
    ArrayView text;
    text.valueClass = ValueClass::kChar;
    text.dims = {1, 3};
    call.args[3] = text;  // would be refused if it were read
    CallArguments out;
    EXPECT_EQ(convertArguments(call.args, out).code,
              ConversionCode::kEmptyTrialList);
    EXPECT_EQ(out.trials.count(), 0);
  }
}

// Each case spoils one argument of a valid call.
struct Refusal {
  const char* name;
  // Takes the whole Call, not just one argument, so that a case can build a replacement array
  // whose bytes are stored in that same Call.
  std::function<void(Call&)> spoil;
  ConversionCode code;
  Argument argument;
  // Counted from 1; 0 means that the fault does not lie in a particular trial.
  std::size_t trial;
  // Counted from 1 in the order the stamps were given, before sorting: in {1, 2, NaN} the fault is
  // at 3. It is 0 when the trial as a whole is refused.
  std::size_t timeStamp;
};

using testing::ofClass;

// Each refusal must give the exact code and the place of the first fault. Arguments are judged in
// their order, and so are trials within the list, as the two last cases show.
TEST(ConvertArguments, RefusesEveryBadFormWithItsCodeAndPlace) {
  using C = ConversionCode;
  using A = Argument;
  const Refusal cases[] = {
      {"fs char", [](Call& c) { c.args[0] = ofClass(ValueClass::kChar); },
       C::kScalarNotNumeric, A::kSamplingFrequency, 0, 0},
      {"fs logical",
       [](Call& c) { c.args[0] = ofClass(ValueClass::kLogical); },
       C::kScalarNotNumeric, A::kSamplingFrequency, 0, 0},
      {"fs cell", [](Call& c) { c.args[0] = Call::cells({}, {1, 1}); },
       C::kScalarNotNumeric, A::kSamplingFrequency, 0, 0},
      {"fs complex",
       [](Call& c) {
         c.args[0] = c.scalar(1000);
         // The value itself is a valid rate, so the flag is the one thing left to refuse.
         c.args[0].isComplex = true;
       },
       C::kScalarComplex, A::kSamplingFrequency, 0, 0},
      {"fs empty", [](Call& c) { c.args[0] = c.row({}); }, C::kScalarEmpty,
       A::kSamplingFrequency, 0, 0},
      {"TrialLength two values",
       [](Call& c) { c.args[1] = c.row({2000, 3000}); }, C::kScalarNotScalar,
       A::kTrialLength, 0, 0},
      {"TrialLength sparse",
       [](Call& c) { c.args[1].isSparse = true; }, C::kScalarSparse,
       A::kTrialLength, 0, 0},
      {"TrialLength NaN", [](Call& c) { c.args[1] = c.scalar(kNaN); },
       C::kTrialLengthNotFinite, A::kTrialLength, 0, 0},
      {"TrialLength -Inf", [](Call& c) { c.args[1] = c.scalar(-kInf); },
       C::kTrialLengthNotFinite, A::kTrialLength, 0, 0},
      {"TrialLength 2^31", [](Call& c) { c.args[1] = c.scalar(2147483648.0); },
       C::kTrialLengthOutOfRange, A::kTrialLength, 0, 0},
      {"TrialList double", [](Call& c) { c.args[2] = c.row({1, 2}); },
       C::kTrialListNotCell, A::kTrialList, 0, 0},
      {"TrialList struct",
       [](Call& c) { c.args[2] = ofClass(ValueClass::kStruct); },
       C::kTrialListNotCell, A::kTrialList, 0, 0},
      {"TrialList 2x2",
       [](Call& c) {
         // The four trials are valid by themselves, so only the 2x2 shape of the list can be at
         // fault.
         c.args[2] = Call::cells(
             {c.row({1}), c.row({2}), c.row({3}), c.row({4})}, {2, 2});
       },
       C::kTrialListNotVector, A::kTrialList, 0, 0},
      {"trial 2 char",
       [](Call& c) { c.args[2].cells[1] = ofClass(ValueClass::kChar, {1, 4}); },
       C::kTrialNotNumeric, A::kTrialList, 2, 0},
      {"trial 3 struct",
       [](Call& c) { c.args[2].cells[2] = ofClass(ValueClass::kStruct); },
       C::kTrialNotNumeric, A::kTrialList, 3, 0},
      {"trial 1 cell",
       [](Call& c) { c.args[2].cells[0] = Call::cells({c.row({1})}, {1, 1}); },
       C::kTrialNotNumeric, A::kTrialList, 1, 0},
      {"trial 2 logical",
       [](Call& c) {
         c.args[2].cells[1] = ofClass(ValueClass::kLogical, {1, 2});
       },
       C::kTrialNotNumeric, A::kTrialList, 2, 0},
      {"trial 1 complex", [](Call& c) { c.args[2].cells[0].isComplex = true; },
       C::kTrialComplex, A::kTrialList, 1, 0},
      // Empty, but not a real, full numeric array: refused all the same.
      {"trial 2 empty complex", [](Call& c) { c.args[2].cells[1].isComplex = true; },
       C::kTrialComplex, A::kTrialList, 2, 0},
      {"trial 2 empty sparse", [](Call& c) { c.args[2].cells[1].isSparse = true; },
       C::kTrialSparse, A::kTrialList, 2, 0},
      {"trial 2 empty char",
       [](Call& c) { c.args[2].cells[1] = ofClass(ValueClass::kChar, {0, 0}); },
       C::kTrialNotNumeric, A::kTrialList, 2, 0},
      {"trial 3 sparse", [](Call& c) { c.args[2].cells[2].isSparse = true; },
       C::kTrialSparse, A::kTrialList, 3, 0},
      {"trial 2 matrix",
       [](Call& c) {
         c.args[2].cells[1] =
             c.numeric<double>(ValueClass::kDouble, {1, 2, 3, 4}, {2, 2});
       },
       C::kTrialNotVector, A::kTrialList, 2, 0},
      {"trial 2 1x2x2",
       [](Call& c) {
         // A leading dimension of 1 does not make a vector: two of the three dimensions exceed 1.
         c.args[2].cells[1] =
             c.numeric<double>(ValueClass::kDouble, {1, 2, 3, 4}, {1, 2, 2});
       },
       C::kTrialNotVector, A::kTrialList, 2, 0},
      {"trial 1 NaN stamp",
       [](Call& c) { c.args[2].cells[0] = c.row({1, 2, kNaN}); },
       C::kTimeStampNotFinite, A::kTrialList, 1, 3},
      {"trial 3 Inf stamp", [](Call& c) { c.args[2].cells[2] = c.row({kInf}); },
       C::kTimeStampNotFinite, A::kTrialList, 3, 1},
      {"trial 1 stamp 2^31",
       [](Call& c) { c.args[2].cells[0] = c.row({5, 2147483648.0}); },
       C::kTimeStampOutOfRange, A::kTrialList, 1, 2},
      {"trial 1 stamp below int",
       [](Call& c) { c.args[2].cells[0] = c.row({-2147483649.0}); },
       C::kTimeStampOutOfRange, A::kTrialList, 1, 1},
      {"trial 3 int64 beyond int",
       [](Call& c) {
         // 2^40 has 32 zero bits at its low end, so a plain cast to int would quietly yield 0, a
         // believable stamp. The range has to be checked on the full value.
         c.args[2].cells[2] = c.numeric<std::int64_t>(
             ValueClass::kInt64, {1, INT64_C(1) << 40}, {1, 2});
       },
       C::kTimeStampOutOfRange, A::kTrialList, 3, 2},
      {"trial 2 uint64 max",
       [](Call& c) {
         // A cast to a signed type would turn this maximum into -1, which is inside the int range
         // and would be accepted.
         c.args[2].cells[1] = c.numeric<std::uint64_t>(
             ValueClass::kUint64, {UINT64_MAX}, {1, 1});
       },
       C::kTimeStampOutOfRange, A::kTrialList, 2, 1},
      {"trial 2 uint32 2^31",
       [](Call& c) {
         // One above the largest int. The neighbouring value 2147483647 is accepted by the test of
         // the numeric classes, so the two pin the limit exactly.
         c.args[2].cells[1] = c.numeric<std::uint32_t>(
             ValueClass::kUint32, {2147483648u}, {1, 1});
       },
       C::kTimeStampOutOfRange, A::kTrialList, 2, 1},
      {"Fmin char", [](Call& c) { c.args[3] = ofClass(ValueClass::kChar); },
       C::kScalarNotNumeric, A::kFmin, 0, 0},
      {"Fmax empty", [](Call& c) { c.args[4] = c.row({}); }, C::kScalarEmpty,
       A::kFmax, 0, 0},
      {"Fmax complex", [](Call& c) { c.args[4].isComplex = true; },
       C::kScalarComplex, A::kFmax, 0, 0},
      {"fs and Fmax bad: fs first",
       [](Call& c) {
         // Both faults give the same code, so it is the argument in the result that shows which
         // was met first.
         c.args[0] = c.row({});
         c.args[4] = c.row({});
       },
       C::kScalarEmpty, A::kSamplingFrequency, 0, 0},
      {"trial 2 and trial 3 bad: trial 2 first",
       [](Call& c) {
         // The bad stamp of trial 2 is found only by reading its values, the bad class of trial 3
         // by a look at its type. Trial 2 must still be reported, so a pass over all the classes
         // before the values are read would fail here.
         c.args[2].cells[1] = c.row({kNaN});
         c.args[2].cells[2] = ofClass(ValueClass::kChar);
       },
       C::kTimeStampNotFinite, A::kTrialList, 2, 1},
  };
  for (const Refusal& r : cases) {
    // A fresh Call for each case, so that one case's damage does not reach the next.
    Call call;
    r.spoil(call);
    CallArguments out;
    const ConversionResult result = convertArguments(call.args, out);
    EXPECT_EQ(result.code, r.code) << r.name;
    EXPECT_EQ(result.argument, r.argument) << r.name;
    EXPECT_EQ(result.trial, r.trial) << r.name;
    EXPECT_EQ(result.timeStamp, r.timeStamp) << r.name;
    // This holds for the bad Fmin and Fmax cases too, where the trial list itself is valid: a
    // refusal must not leave converted trials behind.
    EXPECT_EQ(out.trials.count(), 0) << r.name << ": trial set not released";
  }
}

// Band limits are rounded to float and passed on unjudged: 1e300 exceeds the float range and
// arrives as infinity, and NaN stays NaN. This differs from the sampling frequency and the trial
// length, whose non-finite values are refused.
TEST(ConvertArguments, NonFiniteBandPassesToTheEstimator) {
  Call call;
  call.args[3] = call.scalar(-kInf);
  call.args[4] = call.scalar(1e300);
  CallArguments out;
  ASSERT_EQ(convertArguments(call.args, out).code, ConversionCode::kConverted);
  EXPECT_EQ(out.Fmin, -std::numeric_limits<float>::infinity());
  EXPECT_EQ(out.Fmax, std::numeric_limits<float>::infinity());
  // The second conversion writes into the same out, so a CallArguments that already holds trials
  // must be usable again.
  call.args[3] = call.scalar(kNaN);
  ASSERT_EQ(convertArguments(call.args, out).code, ConversionCode::kConverted);
  EXPECT_TRUE(std::isnan(out.Fmin));
}

// The estimator would stand in 1000 Hz for such a rate and return numbers
// for the wrong rate: the conversion refuses it, naming argument 1.
TEST(ConvertArguments, SamplingFrequencyMustBePositiveAndFinite) {
  // The rate is judged after rounding to float. 1e39 is finite as a double but overflows to
  // infinity, and 0x1p-150 lies halfway between 0 and the smallest float 2^-149, where the tie
  // goes to the even neighbour, 0. One double step above that tie rounds up to 2^-149 and is
  // accepted in the second loop.
  const double refused[] = {0.0, -0.0, -5.0, kNaN, kInf, -kInf, 1e39,
                            0x1p-150, 1e-300};
  for (double fs : refused) {
    Call call;
    call.args[0] = call.scalar(fs);
    CallArguments out;
    const ConversionResult r = convertArguments(call.args, out);
    EXPECT_EQ(r.code, ConversionCode::kSamplingFrequencyNotUsable) << fs;
    EXPECT_EQ(r.argument, Argument::kSamplingFrequency) << fs;
    EXPECT_EQ(out.trials.count(), 0) << fs;
  }
  // The smallest rates that still round to a positive float pass.
  for (double fs : {0x1.0000000000001p-150, 0x1p-149, 3.4e38}) {
    // 3.4e38 covers the other end: it is just below the largest float, about 3.4028e38, so it
    // stays finite.
    Call call;
    call.args[0] = call.scalar(fs);
    CallArguments out;
    EXPECT_EQ(convertArguments(call.args, out).code,
              ConversionCode::kConverted) << fs;
  }
}

TEST(ConversionMessage, OneLineNamingTheArgumentAndTrial) {
  struct Case {
    ConversionResult result;
    const char* text;
  };
  using C = ConversionCode;
  using A = Argument;
  // These rows fix the whole text, including the line end and the numbers: trial 12 and time stamp
  // 31 have two digits, so a message that printed a single digit would fail.
  const Case cases[] = {
      {{C::kScalarComplex, A::kFmin, 0, 0},
       "Argument 4 (Fmin) is complex: a real numeric scalar is expected.\n"},
      {{C::kScalarEmpty, A::kSamplingFrequency, 0, 0},
       "Argument 1 (Sampling frequency) is empty: a real numeric scalar is "
       "expected.\n"},
      {{C::kTrialLengthOutOfRange, A::kTrialLength, 0, 0},
       "Argument 2 (TrialLength) is outside the 32-bit integer range.\n"},
      {{C::kTrialNotVector, A::kTrialList, 12, 0},
       "Argument 3 (TrialList), trial 12, is a matrix: a real vector of time "
       "stamps is expected.\n"},
      {{C::kTimeStampOutOfRange, A::kTrialList, 2, 31},
       "Argument 3 (TrialList), trial 2: time stamp 31 is outside the 32-bit "
       "integer range (time stamps count sampling units from the start of "
       "their trial).\n"},
      {{C::kSamplingFrequencyNotUsable, A::kSamplingFrequency, 0, 0},
       "Argument 1 (Sampling frequency) is not a positive finite number: the "
       "sampling frequency of the time stamps in Hz is expected.\n"},
  };
  char buffer[256];
  for (const Case& c : cases)
    EXPECT_STREQ(conversionMessage(c.result, buffer, sizeof buffer), c.text);

  // Every refusal is one line naming its argument (and trial, and time
  // stamp where one is at fault).
  const struct {
    C code;
    A argument;
    // A piece the message must contain, matched with its case. The time stamp rows end in a space
    // so that 4 cannot match the start of a longer number.
    const char* names;
  } all[] = {
      {C::kScalarNotNumeric, A::kFmax, "Argument 5 (Fmax)"},
      {C::kScalarComplex, A::kSamplingFrequency,
       "Argument 1 (Sampling frequency)"},
      {C::kScalarSparse, A::kTrialLength, "Argument 2 (TrialLength)"},
      {C::kScalarEmpty, A::kFmin, "Argument 4 (Fmin)"},
      {C::kScalarNotScalar, A::kFmax, "Argument 5 (Fmax)"},
      {C::kSamplingFrequencyNotUsable, A::kSamplingFrequency,
       "Argument 1 (Sampling frequency)"},
      {C::kTrialLengthNotFinite, A::kTrialLength, "Argument 2 (TrialLength)"},
      {C::kTrialLengthOutOfRange, A::kTrialLength, "Argument 2 (TrialLength)"},
      {C::kTrialListNotCell, A::kTrialList, "Argument 3 (TrialList)"},
      {C::kTrialListNotVector, A::kTrialList, "Argument 3 (TrialList)"},
      {C::kTrialListTooLong, A::kTrialList, "Argument 3 (TrialList)"},
      {C::kTrialNotNumeric, A::kTrialList, "Argument 3 (TrialList), trial 3"},
      {C::kTrialComplex, A::kTrialList, "Argument 3 (TrialList), trial 3"},
      {C::kTrialSparse, A::kTrialList, "Argument 3 (TrialList), trial 3"},
      {C::kTrialNotVector, A::kTrialList, "Argument 3 (TrialList), trial 3"},
      {C::kTrialTooLong, A::kTrialList, "Argument 3 (TrialList), trial 3"},
      {C::kTimeStampNotFinite, A::kTrialList,
       "Argument 3 (TrialList), trial 3: time stamp 4 "},
      {C::kTimeStampOutOfRange, A::kTrialList,
       "Argument 3 (TrialList), trial 3: time stamp 4 "},
      {C::kOutOfMemory, A::kTrialList, "argument 3 (TrialList)"},
  };
  // The count works if the refusal codes lie without gaps after kEmptyTrialList and end with
  // kOutOfMemory. A code added between those two stops the build until it has a row here.
  static_assert(sizeof all / sizeof all[0] ==
                    static_cast<int>(C::kOutOfMemory) -
                        static_cast<int>(C::kEmptyTrialList),
                "every refusal code is listed");
  for (const auto& c : all) {
    // Every code gets trial 3 and time stamp 4, whether its message uses them or not. The numbers
    // differ, so swapping them would change the text.
    const std::string text = conversionMessage(
        ConversionResult{c.code, c.argument, 3, 4}, buffer, sizeof buffer);
    EXPECT_NE(text.find(c.names), std::string::npos) << text;
    // The first line end must be the last character, which rules out a second line as well as a
    // missing end.
    EXPECT_EQ(text.find('\n'), text.size() - 1) << text;
  }
  // Success and an empty trial list are not faults, so they give an empty string and nothing would
  // be printed for them.
  for (C quiet : {C::kConverted, C::kEmptyTrialList})
    EXPECT_STREQ(conversionMessage(ConversionResult{quiet, A::kTrialList, 0, 0},
                                   buffer, sizeof buffer),
                 "");

  // A short buffer is cut, never overrun.
  char small[9];
  // The array has one byte more than the size passed. Of the 8 bytes allowed, 7 hold text and one
  // the terminator; the ninth must still hold its 'x', so a write past the limit would show.
  std::memset(small, 'x', sizeof small);
  conversionMessage({C::kTrialListNotCell, A::kTrialList, 0, 0}, small, 8);
  EXPECT_EQ(std::strlen(small), 7u);
  EXPECT_EQ(small[8], 'x');
}

}  // namespace
}  // namespace vantorel
