/*
 * Checks how the surrogate arguments of a call are turned into settings, and what text a refusal
 * yields. A chained builder collects array views in argument order, the first standing for
 * argument 6, and hands them to the conversion. One table lists inputs with the settings they must
 * give; another lists inputs with the refusal code, the argument blamed and the exact message. The
 * result of a refused conversion goes on into the message function, so code and wording are
 * checked together. The last two tests skip the conversion and fill in the refusal by hand, to
 * check truncation and the labels of the name-value form.
 */
#include "mex/surrogate_arguments.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/array_views.h"

namespace vantorel {
namespace {

// NaN and infinity are expected to be refused as not whole, rather than as out of range or too
// large.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Views of arguments 6 to 9 and the storage they borrow (shared, so that a
// copy's views stay valid).
struct Arguments {
  // One heap block per number. When the outer vector grows, only the pointers move, so the data
  // addresses already stored in the views stay good.
  std::vector<std::shared_ptr<std::vector<unsigned char>>> buffers;
  // Position is meaning here: K, seed, kind, J. The size tells the conversion which trailing
  // arguments were given.
  std::vector<ArrayView> views;
  // The characters travel beside the views, not inside them. They are held as a string, and the
  // pointer is taken at the call, so a copied case passes its own text.
  std::string kindText;
  // Keeps "no text argument" (a null pointer) apart from a text that is empty.
  bool hasKindText = false;

  // Adds a real 1-by-1 scalar. Nothing ties T to the class c, so the caller has to name a matching
  // pair, as in number<std::uint8_t>(ValueClass::kUint8, 255); a bare 255 would deduce int and
  // store a value of int's size.
  template <typename T>
  Arguments& number(ValueClass c, T value) {
    buffers.push_back(
        std::make_shared<std::vector<unsigned char>>(sizeof(T)));
    // Copying the bytes keeps the value exactly as given, including the sign of -0.0 and all 64
    // bits of a large integer.
    std::memcpy(buffers.back()->data(), &value, sizeof(T));
    ArrayView view;
    view.valueClass = c;
    view.dims = {1, 1};
    view.data = buffers.back()->data();
    views.push_back(view);
    return *this;
  }
  // Whole literals such as 200 become doubles here, so value(200) stands for a double argument.
  Arguments& value(double v) { return number(ValueClass::kDouble, v); }
  // Without dims the text is a row, 1 by its length. Explicit dims describe other shapes of the
  // same characters, such as a 6-by-1 column for "jitter". The view's data is not set here.
  Arguments& text(const std::string& s, std::vector<std::size_t> dims = {}) {
    ArrayView view;
    view.valueClass = ValueClass::kChar;
    view.dims = dims.empty() ? std::vector<std::size_t>{1, s.size()} : dims;
    views.push_back(view);
    kindText = s;
    hasKindText = true;
    return *this;
  }
  // Takes a view as it stands, for cases where class or shape alone must decide and no value is
  // stored.
  Arguments& view(ArrayView v) {
    views.push_back(std::move(v));
    return *this;
  }

  SurrogateConversion convert(SurrogateArguments& out) const {
    return convertSurrogateArguments(views.data(), views.size(),
                                     hasKindText ? kindText.c_str() : nullptr,
                                     out);
  }
};

using testing::ofClass;

// Expected settings are listed as count, seed, kind, J. Where no kind is given, isi-shuffle with J
// 0 is expected.
TEST(ConvertSurrogateArguments, AcceptsWholeNumbersOfAnyClassAndBothKinds) {
  struct Case {
    const char* name;
    Arguments args;
    SurrogateArguments expected;
  };
  std::vector<Case> cases;
  cases.push_back({"K and seed as doubles", Arguments().value(200).value(7),
                   {200, 7, SurrogateKind::kIsiShuffle, 0}});
  // Negative zero has its sign bit set but must pass as seed 0, not be refused as negative.
  cases.push_back({"the largest K, seed 0", Arguments().value(1e6).value(-0.0),
                   {1000000, 0, SurrogateKind::kIsiShuffle, 0}});
  cases.push_back({"integer classes",
                   Arguments()
                       .number<std::int32_t>(ValueClass::kInt32, 50)
                       .number<std::uint8_t>(ValueClass::kUint8, 255),
                   {50, 255, SurrogateKind::kIsiShuffle, 0}});
  // The largest seed accepted as a double; the refusal table holds the next whole number, 2^53.
  cases.push_back({"seed 2^53 - 1 as a double",
                   Arguments().value(1).value(9007199254740991.0),
                   {1, 9007199254740991ull, SurrogateKind::kIsiShuffle, 0}});
  // The seed is 2^64 - 1. A detour through double would round it up to 2^64, which no uint64
  // holds.
  cases.push_back(
      {"a uint64 seed beyond 2^53 read exactly",
       Arguments().value(1).number<std::uint64_t>(ValueClass::kUint64,
                                                   18446744073709551615ull),
       {1, 18446744073709551615ull, SurrogateKind::kIsiShuffle, 0}});
  // Doubles near 2^60 lie 256 apart, so 2^60 + 1 would come back as 2^60 if it passed through one.
  // The odd last digit exposes that.
  cases.push_back(
      {"an int64 seed beyond 2^53 read exactly",
       Arguments().value(1).number<std::int64_t>(ValueClass::kInt64,
                                                  (1ll << 60) + 1),
       {1, (1ull << 60) + 1, SurrogateKind::kIsiShuffle, 0}});
  // 16777216 is 2^24, which a single holds exactly.
  cases.push_back({"a single seed", Arguments().value(3).number<float>(
                                        ValueClass::kSingle, 16777216.0f),
                   {3, 16777216, SurrogateKind::kIsiShuffle, 0}});
  cases.push_back({"isi-shuffle named",
                   Arguments().value(10).value(1).text("isi-shuffle"),
                   {10, 1, SurrogateKind::kIsiShuffle, 0}});
  cases.push_back({"jitter with J",
                   Arguments().value(10).value(1).text("jitter").value(25),
                   {10, 1, SurrogateKind::kJitter, 25}});
  // A column of characters counts as text just as a row does. J is 2^31 - 1, the top of its range.
  cases.push_back({"jitter as a column, the largest J",
                   Arguments().value(10).value(1).text("jitter", {6, 1}).number<
                       std::int64_t>(ValueClass::kInt64, 2147483647),
                   {10, 1, SurrogateKind::kJitter, 2147483647}});
  for (const Case& c : cases) {
    // A fresh output for each case, so no setting carries over from the one before.
    SurrogateArguments out;
    const SurrogateConversion result = c.args.convert(out);
    // Stops the test here, since the settings mean nothing after a refusal.
    ASSERT_EQ(result.code, SurrogateCode::kConverted) << c.name;
    EXPECT_EQ(out.surrogateCount, c.expected.surrogateCount) << c.name;
    EXPECT_EQ(out.seed, c.expected.seed) << c.name;
    EXPECT_EQ(out.kind, c.expected.kind) << c.name;
    EXPECT_EQ(out.jitter, c.expected.jitter) << c.name;
  }
}

TEST(ConvertSurrogateArguments, RefusesWithTheArgumentAndItsLine) {
  struct Case {
    const char* name;
    Arguments args;
    SurrogateCode code;
    SurrogateArgument argument;
    std::string message;
  };
  // Message endings shared by several cases; each case puts its own beginning in front.
  const char* kExpected = "a number of surrogates from 1 to 1000000 is expected.\n";
  const char* seedExpected =
      "a whole number from 0 to 2^53 - 1, or any uint64 value, is expected.\n";
  const char* jitterExpected =
      "a whole number of sampling units from 1 to 2147483647 is expected.\n";
  std::vector<Case> cases;
  auto add = [&cases](const char* name, Arguments args, SurrogateCode code,
                      SurrogateArgument argument, std::string message) {
    cases.push_back({name, std::move(args), code, argument, std::move(message)});
  };
  using A = SurrogateArgument;
  using C = SurrogateCode;
  // The view holds no values, so the class alone must lead to the refusal.
  add("K text", Arguments().view(ofClass(ValueClass::kChar, {1, 3})).value(1),
      C::kScalar, A::kSurrogateCount,
      "Argument 6 (K) is not numeric: a real numeric scalar is expected.\n");
  add("K empty", Arguments().view(ofClass(ValueClass::kDouble, {0, 0})).value(1),
      C::kScalar, A::kSurrogateCount,
      "Argument 6 (K) is empty: a real numeric scalar is expected.\n");
  add("K fraction", Arguments().value(100.5).value(1), C::kCountNotWhole,
      A::kSurrogateCount, std::string("Argument 6 (K) is not a whole number: ") + kExpected);
  add("K NaN", Arguments().value(kNaN).value(1), C::kCountNotWhole,
      A::kSurrogateCount, std::string("Argument 6 (K) is not a whole number: ") + kExpected);
  // 0 and 1000001 lie one step outside either end of the range.
  add("K 0", Arguments().value(0).value(1), C::kCountOutOfRange,
      A::kSurrogateCount, std::string("Argument 6 (K) is outside 1 to 1000000: ") + kExpected);
  add("K above 1e6", Arguments().value(1000001).value(1), C::kCountOutOfRange,
      A::kSurrogateCount, std::string("Argument 6 (K) is outside 1 to 1000000: ") + kExpected);
  add("K huge int64",
      Arguments().number<std::int64_t>(ValueClass::kInt64, INT64_MAX).value(1),
      C::kCountOutOfRange, A::kSurrogateCount,
      std::string("Argument 6 (K) is outside 1 to 1000000: ") + kExpected);
  // Built in steps because the flag is set on a finished view: back() is the seed, the last one
  // added.
  add("seed complex", [] {
        Arguments a;
        a.value(10).value(1);
        a.views.back().isComplex = true;
        return a;
      }(),
      C::kScalar, A::kSeed,
      "Argument 7 (seed) is complex: a real numeric scalar is expected.\n");
  // A logical value is refused like text, although it could be read as 0 or 1.
  add("seed logical", Arguments().value(10).view(ofClass(ValueClass::kLogical)),
      C::kScalar, A::kSeed,
      "Argument 7 (seed) is not numeric: a real numeric scalar is expected.\n");
  add("seed fraction", Arguments().value(10).value(1.5), C::kSeedNotWhole,
      A::kSeed, std::string("Argument 7 (seed) is not a whole number: ") + seedExpected);
  add("seed infinite", Arguments().value(10).value(kInf), C::kSeedNotWhole,
      A::kSeed, std::string("Argument 7 (seed) is not a whole number: ") + seedExpected);
  add("seed negative", Arguments().value(10).value(-1), C::kSeedNegative,
      A::kSeed, std::string("Argument 7 (seed) is negative: ") + seedExpected);
  add("seed negative int64",
      Arguments().value(10).number<std::int64_t>(ValueClass::kInt64, -5),
      C::kSeedNegative, A::kSeed,
      std::string("Argument 7 (seed) is negative: ") + seedExpected);
  // 2^53 + 1 rounds to 2^53 as a double, so from here on the seed received may not be the one
  // typed. The message therefore points to uint64.
  add("seed 2^53", Arguments().value(10).value(9007199254740992.0),
      C::kSeedTooLarge, A::kSeed,
      "Argument 7 (seed) is above 2^53 - 1, where a double no longer holds "
      "every whole number: give it as uint64.\n");
  add("kind numeric", Arguments().value(10).value(1).value(3), C::kKindNotText,
      A::kKind,
      "Argument 8 (kind) is not text: 'isi-shuffle', 'jitter', 'burst-jitter', 'pattern-jitter' or 'group-shuffle' is expected.\n");
  // Twelve characters in two rows: the text is supplied, yet the shape makes it count as not text.
  add("kind char matrix",
      Arguments().value(10).value(1).text("jitterjitter", {2, 6}),
      C::kKindNotText, A::kKind,
      "Argument 8 (kind) is not text: 'isi-shuffle', 'jitter', 'burst-jitter', 'pattern-jitter' or 'group-shuffle' is expected.\n");
  add("kind unknown", Arguments().value(10).value(1).text("shuffle"),
      C::kKindUnknown, A::kKind,
      "Argument 8 (kind) is not a surrogate kind: 'isi-shuffle', 'jitter', 'burst-jitter', 'pattern-jitter' or 'group-shuffle' "
      "is expected.\n");
  // Kind names are matched with their case.
  add("kind in capitals", Arguments().value(10).value(1).text("JITTER"),
      C::kKindUnknown, A::kKind,
      "Argument 8 (kind) is not a surrogate kind: 'isi-shuffle', 'jitter', 'burst-jitter', 'pattern-jitter' or 'group-shuffle' "
      "is expected.\n");
  // Three views are passed, so the argument blamed is one that has no view.
  add("jitter without J", Arguments().value(10).value(1).text("jitter"),
      C::kJitterMissing, A::kJitter,
      "Argument 9 (J) is missing: the jitter kind needs J, the largest shift "
      "of a spike in sampling units.\n");
  // A J that would have no effect is refused, not silently ignored.
  add("J for isi-shuffle",
      Arguments().value(10).value(1).text("isi-shuffle").value(5),
      C::kJitterUnused, A::kJitter,
      "Argument 9 (J) is given, but the isi-shuffle kind takes no J.\n");
  add("J sparse", [] {
        Arguments a;
        a.value(10).value(1).text("jitter").value(5);
        a.views.back().isSparse = true;
        return a;
      }(),
      C::kScalar, A::kJitter,
      "Argument 9 (J) is sparse: a real numeric scalar is expected.\n");
  add("J fraction", Arguments().value(10).value(1).text("jitter").value(2.5),
      C::kJitterNotWhole, A::kJitter,
      std::string("Argument 9 (J) is not a whole number: ") + jitterExpected);
  add("J 0", Arguments().value(10).value(1).text("jitter").value(0),
      C::kJitterOutOfRange, A::kJitter,
      std::string("Argument 9 (J) is outside 1 to 2147483647: ") + jitterExpected);
  // One above the largest 32-bit int.
  add("J 2^31", Arguments().value(10).value(1).text("jitter").value(2147483648.0),
      C::kJitterOutOfRange, A::kJitter,
      std::string("Argument 9 (J) is outside 1 to 2147483647: ") + jitterExpected);
  // The first argument at fault is the one reported.
  add("K and seed both bad", Arguments().value(0).value(-1),
      C::kCountOutOfRange, A::kSurrogateCount,
      std::string("Argument 6 (K) is outside 1 to 1000000: ") + kExpected);

  for (const Case& c : cases) {
    SurrogateArguments out;
    // A marker that no case passes as K. Where K is valid but a later argument is not, such as K
    // 10 with seed -1, it shows that the 10 was not stored before the refusal.
    out.surrogateCount = 77;
    const SurrogateConversion result = c.args.convert(out);
    EXPECT_EQ(result.code, c.code) << c.name;
    EXPECT_EQ(result.argument, c.argument) << c.name;
    EXPECT_EQ(out.surrogateCount, 77) << c.name << ": out written on a refusal";
    char buffer[256];
    EXPECT_EQ(std::string(surrogateArgumentMessage(result, buffer, sizeof buffer)),
              c.message)
        << c.name;
  }
}

TEST(SurrogateArgumentMessage, EmptyWhenConvertedAndTruncatedToTheBuffer) {
  // Starts out filled, so a buffer left alone could not pass for an empty message.
  char buffer[16] = "untouched";
  EXPECT_STREQ(surrogateArgumentMessage(SurrogateConversion{}, buffer,
                                        sizeof buffer),
               "");
  SurrogateConversion refused;
  refused.code = SurrogateCode::kKindUnknown;
  refused.argument = SurrogateArgument::kKind;
  EXPECT_STREQ(surrogateArgumentMessage(refused, buffer, sizeof buffer),
               "Argument 8 (kin");  // 15 characters and the NUL
}

// The name-value form names the options and their positions; a J not
// given is named as the option.
TEST(SurrogateArgumentMessage, NamesTheOptionsOfTheNameValueForm) {
  struct Case {
    SurrogateCode code;
    SurrogateArgument argument;
    // Says what is wrong with the scalar when the code is kScalar; the other cases leave it at
    // kConverted.
    ConversionCode scalar;
    const char* expected;
  };
  const Case cases[] = {
      {SurrogateCode::kCountOutOfRange, SurrogateArgument::kSurrogateCount,
       ConversionCode::kConverted,
       "Argument 7 (the value of 'surrogates') is outside 1 to 1000000: a "
       "number of surrogates from 1 to 1000000 is expected.\n"},
      {SurrogateCode::kScalar, SurrogateArgument::kSeed, ConversionCode::kScalarEmpty,
       "Argument 9 (the value of 'seed') is empty: a real numeric scalar is "
       "expected.\n"},
      {SurrogateCode::kJitterMissing, SurrogateArgument::kJitter,
       ConversionCode::kConverted,
       "The option 'jitter' is missing: the jitter kind needs J, the largest "
       "shift of a spike in sampling units.\n"},
  };
  // Positions of the option values: 7 for 'surrogates' and 9 for 'seed' show up in the texts. The
  // final 0 means 'jitter' was not given, so its message names the option without a position.
  const SurrogateLabels labels = optionLabels(7, 9, 11, 0);
  for (const Case& c : cases) {
    SurrogateConversion refused;
    refused.code = c.code;
    refused.argument = c.argument;
    refused.scalarCode = c.scalar;
    // The missing-J text speaks of the jitter kind, so the refusal carries that kind.
    refused.kind = SurrogateKind::kJitter;
    char buffer[256];
    EXPECT_STREQ(surrogateArgumentMessage(refused, labels, buffer, sizeof buffer),
                 c.expected);
  }
}

}  // namespace
}  // namespace vantorel
