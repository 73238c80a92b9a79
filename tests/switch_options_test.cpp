/*
 * Checks how name-value arguments are turned into options, and the messages for those that are
 * refused. The arguments arrive as two parallel arrays, the text of each argument (null if it is
 * not text) and a view of its value, in which names and values alternate. Conversion writes into
 * option arrays that start with their defaults, and either applies all pairs or none. The refusal
 * it returns, a code with an argument position and a name, is then passed to the message
 * functions. Looking up the last value of a name and reading a thread count are tested separately.
 */
#include "mex/switch_options.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/array_views.h"

namespace vantorel {
namespace {

using testing::ofClass;

// The views hold only an address, so these values need storage that lasts as long as the views do.
const double kZero = 0.0, kOne = 1.0, kTwo = 2.0, kHalf = 0.5;
const unsigned char kTrue = 1;
const std::int32_t kOneInt = 1;

// Builds a view on data that it does not own or copy. The size is independent of the data: rows
// with {1, 2} still point at a single double, so they have to be refused by their size, before a
// second element is read.
ArrayView valueOf(ValueClass c, const void* data,
                  std::vector<std::size_t> dims = {1, 1}) {
  ArrayView v = ofClass(c, std::move(dims));
  v.data = data;
  return v;
}

TEST(SwitchOptions, ConvertsPairsAndRefusesEachWrongForm) {
  const ArrayView on = valueOf(ValueClass::kDouble, &kOne);
  const ArrayView off = valueOf(ValueClass::kDouble, &kZero);
  const ArrayView text = ofClass(ValueClass::kChar, {1, 3});
  struct Case {
    const char* label;
    std::vector<const char*> names;
    std::vector<ArrayView> values;
    SwitchCode code;
    // Counted from the 6 that is passed as the number of the first option argument: a name at
    // index 0 is argument 6, its value is 7, and the name of the second pair is 8.
    int position;  // of the argument at fault
    bool arrays, progress;  // the options after a conversion
  };
  const Case cases[] = {
      {"none", {}, {}, SwitchCode::kConverted, 0, true, false},
      {"one off", {"arrays", nullptr}, {text, off}, SwitchCode::kConverted, 0, false, false},
      {"any case, logical", {"PROGRESS", nullptr},
       {text, valueOf(ValueClass::kLogical, &kTrue)}, SwitchCode::kConverted, 0, true, true},
      {"int32 1", {"Progress", nullptr},
       {text, valueOf(ValueClass::kInt32, &kOneInt)}, SwitchCode::kConverted, 0, true, true},
      {"last wins", {"arrays", nullptr, "arrays", nullptr}, {text, off, text, on},
       SwitchCode::kConverted, 0, true, false},
      {"name not text", {nullptr, nullptr}, {on, on}, SwitchCode::kNameNotText, 6, true, false},
      {"unknown", {"array", nullptr}, {text, on}, SwitchCode::kNameUnknown, 6, true, false},
      {"no value", {"arrays"}, {text}, SwitchCode::kValueMissing, 6, true, false},
      {"value 2", {"arrays", nullptr}, {text, valueOf(ValueClass::kDouble, &kTwo)},
       SwitchCode::kValueNotSwitch, 7, true, false},
      {"value 0.5", {"arrays", nullptr}, {text, valueOf(ValueClass::kDouble, &kHalf)},
       SwitchCode::kValueNotSwitch, 7, true, false},
      {"value text", {"arrays", "no"}, {text, text}, SwitchCode::kValueNotSwitch, 7, true, false},
      {"value empty", {"arrays", nullptr}, {text, ofClass(ValueClass::kDouble, {0, 0})},
       SwitchCode::kValueNotSwitch, 7, true, false},
      {"two values", {"arrays", nullptr},
       {text, valueOf(ValueClass::kDouble, &kOne, {1, 2})}, SwitchCode::kValueNotSwitch, 7,
       true, false},
      {"second pair wrong, first not applied", {"arrays", nullptr, "other", nullptr},
       {text, off, text, on}, SwitchCode::kNameUnknown, 8, true, false},
  };
  for (const Case& c : cases) {
    // Built afresh for each case, because conversion writes into the array and would otherwise
    // carry values into the next row.
    SwitchOption options[] = {{"arrays", true}, {"progress", false}};
    const SwitchConversion result = convertSwitchOptions(
        c.names.data(), c.values.data(), c.names.size(), 6, options, 2);
    EXPECT_EQ(result.code, c.code) << c.label;
    // The position has a meaning only for a refusal, so it is not compared after a conversion.
    if (c.code != SwitchCode::kConverted) {
      EXPECT_EQ(result.position, c.position) << c.label;
    }
    // Refused rows expect the defaults, true and false. In the last row a valid pair switches
    // arrays off before the unknown name, and must leave no trace.
    EXPECT_EQ(options[0].value, c.arrays) << c.label;
    EXPECT_EQ(options[1].value, c.progress) << c.label;
  }
}

TEST(SwitchOptions, MessagesNameTheArgumentAndTheOptions) {
  const SwitchOption options[] = {{"arrays", true}, {"progress", false}};
  struct Case {
    // Filled by hand with a code, a position and a name, so the wording is tested apart from the
    // conversion.
    SwitchConversion result;
    const char* text;
  };
  const Case cases[] = {
      {{SwitchCode::kConverted, 0, nullptr}, ""},
      {{SwitchCode::kNameNotText, 6, nullptr},
       "Argument 6 is not an option name: F takes name-value pairs after its first arguments."},
      {{SwitchCode::kNameUnknown, 8, "colour"},
       "Argument 8 ('colour') is not an option of F; its options are 'arrays', 'progress'."},
      {{SwitchCode::kValueMissing, 6, "arrays"},
       "Argument 6 ('arrays') has no value after it: true or false is expected."},
      {{SwitchCode::kValueNotSwitch, 7, "arrays"},
       "Argument 7 (the value of 'arrays') is not true or false."},
  };
  for (const Case& c : cases) {
    char buffer[256];
    EXPECT_EQ(std::string(switchMessage(c.result, "F", options, 2, buffer, sizeof buffer)),
              c.text);
  }
  // Room for seven characters and the terminating zero: a message that is too long is cut to fit
  // and stays a valid string.
  char small[8];
  EXPECT_EQ(std::string(switchMessage(cases[1].result, "F", options, 2, small, sizeof small)),
            "Argumen");
  // Names match in any case but only as a whole, so 'array' is not taken as short for 'arrays'.
  EXPECT_TRUE(isOptionName("ARRAYS", options, 2));
  EXPECT_FALSE(isOptionName("array", options, 2));
  EXPECT_FALSE(isOptionName("", options, 2));
}

// Options of every sort: a switch, a text among choices, a number.
TEST(NamedOptions, ConvertEverySortAndRefuseEachWrongValue) {
  // Only the class of this view matters. One view of size {1, 6} stands for texts of various
  // lengths, as the characters are taken from the names array.
  const ArrayView text = ofClass(ValueClass::kChar, {1, 6});
  const double kMs = 0.002, kNan = std::nan("");
  const ArrayView two = valueOf(ValueClass::kDouble, &kMs);
  const ArrayView notANumber = valueOf(ValueClass::kDouble, &kNan);
  const ArrayView onInt = valueOf(ValueClass::kInt32, &kOneInt);
  const char* const forms[] = {"classic", "robust"};
  struct Case {
    const char* label;
    std::vector<const char*> names;
    std::vector<ArrayView> values;
    SwitchCode code;
    int position;
    // The value of a text option is an index into forms, so 0 is 'classic' and 1 is 'robust'.
    std::size_t form;
    double bin;
    const char* message;
  };
  // Option names match in any case, while choices must match exactly, so 'Robust' is refused. A
  // message repeats the name as the caller typed it, such as 'binsize', but lists the options as
  // they were declared. In the last row the bad value has index 3, hence argument 6 + 3 = 9, and
  // the valid form before it is not applied.
  const Case cases[] = {
      {"defaults", {}, {}, SwitchCode::kConverted, 0, 0, 0.001, ""},
      {"both", {"form", "robust", "BinSize", nullptr}, {text, text, text, two},
       SwitchCode::kConverted, 0, 1, 0.002, ""},
      {"NaN is a number", {"binSize", nullptr}, {text, notANumber}, SwitchCode::kConverted, 0,
       0, kNan, ""},
      {"int32 is a number", {"binSize", nullptr}, {text, onInt}, SwitchCode::kConverted, 0, 0,
       1.0, ""},
      {"choices match exactly", {"form", "Robust"}, {text, text}, SwitchCode::kValueNotChoice,
       7, 0, 0.001, "Argument 7 (the value of 'form') is not 'classic' or 'robust'."},
      {"a choice that is not text", {"form", nullptr}, {text, two}, SwitchCode::kValueNotChoice,
       7, 0, 0.001, "Argument 7 (the value of 'form') is not 'classic' or 'robust'."},
      {"a number that is text", {"binSize", "1ms"}, {text, text}, SwitchCode::kValueNotNumber,
       7, 0, 0.001, "Argument 7 (the value of 'binSize') is not a real number."},
      {"two numbers", {"binSize", nullptr}, {text, valueOf(ValueClass::kDouble, &kMs, {1, 2})},
       SwitchCode::kValueNotNumber, 7, 0, 0.001,
       "Argument 7 (the value of 'binSize') is not a real number."},
      {"a switch still a switch", {"arrays", nullptr}, {text, two}, SwitchCode::kValueNotSwitch,
       7, 0, 0.001, "Argument 7 (the value of 'arrays') is not true or false."},
      {"no value for a text", {"form"}, {text}, SwitchCode::kValueMissing, 6, 0, 0.001,
       "Argument 6 ('form') has no value after it: 'classic' or 'robust' is expected."},
      {"no value for a number", {"binsize"}, {text}, SwitchCode::kValueMissing, 6, 0, 0.001,
       "Argument 6 ('binsize') has no value after it: a number is expected."},
      {"unknown lists all", {"bins", nullptr}, {text, two}, SwitchCode::kNameUnknown, 6, 0,
       0.001, "Argument 6 ('bins') is not an option of F; its options are 'arrays', 'form', "
       "'binSize'."},
      {"a later refusal applies nothing", {"form", "robust", "binSize", "x"},
       {text, text, text, text}, SwitchCode::kValueNotNumber, 9, 0, 0.001,
       "Argument 9 (the value of 'binSize') is not a real number."},
  };
  for (const Case& c : cases) {
    SwitchOption switches[] = {{"arrays", true}};
    // The last two numbers are the count of choices and the index of the default, here 'classic'.
    TextOption texts[] = {{"form", forms, 2, 0}};
    NumberOption numbers[] = {{"binSize", 0.001}};
    // Only pointers and counts are gathered here, so conversion writes straight into the three
    // arrays above, and those are what the checks below read.
    NamedOptions options;
    options.switches = switches;
    options.switchCount = 1;
    options.texts = texts;
    options.textCount = 1;
    options.numbers = numbers;
    options.numberCount = 1;
    const SwitchConversion result =
        convertNamedOptions(c.names.data(), c.values.data(), c.names.size(), 6, options);
    EXPECT_EQ(result.code, c.code) << c.label;
    if (c.code != SwitchCode::kConverted) {
      EXPECT_EQ(result.position, c.position) << c.label;
    }
    EXPECT_EQ(texts[0].value, c.form) << c.label;
    // NaN is accepted as a number, and since it never equals itself it needs a check of its own.
    if (std::isnan(c.bin)) {
      EXPECT_TRUE(std::isnan(numbers[0].value)) << c.label;
    } else {
      EXPECT_EQ(numbers[0].value, c.bin) << c.label;
    }
    char buffer[256];
    EXPECT_EQ(std::string(namedOptionMessage(result, "F", options, buffer, sizeof buffer)),
              c.message)
        << c.label;
  }
}

TEST(LastOptionValue, FindsTheLastPairOfANameInAnyCase) {
  const char* names[] = {"threads", nullptr, "arrays", nullptr, "Threads", nullptr};
  // The result is the index of the value, not of the name: the last match is at 4, so its value is
  // at 5.
  EXPECT_EQ(lastOptionValue(names, 6, "threads"), 5);
  EXPECT_EQ(lastOptionValue(names, 6, "ARRAYS"), 3);
  EXPECT_EQ(lastOptionValue(names, 6, "seed"), -1);
  // With a count of 5 the name at index 4 has nothing after it and is passed over, which leaves
  // the pair at 0 and its value at 1.
  EXPECT_EQ(lastOptionValue(names, 5, "threads"), 1);  // a name without a value
}

TEST(ReadThreadCount, TakesWholeNumbersFrom1To1024) {
  struct Case {
    double value;
    bool taken;
  };
  // NaN, infinity and 3e9 do not fit an int, and converting such a double is undefined, so they
  // have to be refused before the conversion.
  const Case cases[] = {{1, true},     {1024, true}, {7, true},   {0, false},
                        {1025, false}, {2.5, false}, {-3, false}, {NAN, false},
                        {INFINITY, false}, {3e9, false}};
  for (const Case& c : cases) {
    // An arbitrary value that no row can produce, to show that a refusal leaves the output as it
    // was.
    int count = -7;
    EXPECT_EQ(readThreadCount(c.value, count), c.taken) << c.value;
    // The cast is evaluated only for accepted values, so the test itself never converts a number
    // that is out of range.
    EXPECT_EQ(count, c.taken ? static_cast<int>(c.value) : -7) << c.value;
  }
  EXPECT_EQ(threadCountRefusal(9),
            "Argument 9 (the value of 'threads') is not a whole number from 1 to "
            "1024: the number of worker threads is expected.");
}

}  // namespace
}  // namespace vantorel
