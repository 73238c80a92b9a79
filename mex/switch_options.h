// Name-value options that switch something on or off, as the MEX entry
// points take them after their positional arguments: ('arrays', false),
// ('progress', true). Plain C++, like the argument conversion, so it runs
// and is tested without the host.
#pragma once

#include <cstddef>
#include <string>

#include "mex/argument_conversion.h"

namespace vantorel {

// One option an entry point knows: its name (matched without regard to
// case, as MATLAB's own functions match theirs) and its value, which holds
// the default until an argument sets it.
struct SwitchOption {
  const char* name;
  bool value;
};

// An option whose value is one of a few texts (matched exactly): value
// holds the index of the choice, the default until an argument sets it.
struct TextOption {
  const char* name;
  const char* const* choices;
  std::size_t choiceCount;
  std::size_t value;
};

// An option whose value is one real number (any double, NaN and the
// infinities included: the entry point's own checks judge it).
struct NumberOption {
  const char* name;
  double value;
};

// All the options an entry point knows, of each sort; the listed order of
// names in a refusal is switches, texts, numbers.
struct NamedOptions {
  SwitchOption* switches = nullptr;
  std::size_t switchCount = 0;
  TextOption* texts = nullptr;
  std::size_t textCount = 0;
  NumberOption* numbers = nullptr;
  std::size_t numberCount = 0;
};

// True when text is one of the options' names (without regard to case).
bool isOptionName(const char* text, const SwitchOption* options,
                  std::size_t optionCount);

enum class SwitchCode {
  kConverted,
  kNameNotText,    // a name that is not a char row
  kNameUnknown,    // a name that is none of the entry point's options
  kValueMissing,   // a name as the last argument, with no value after it
  kValueNotSwitch, // a value that is not one real scalar equal to 0 or 1
  kValueNotChoice, // a text option's value that is none of its choices
  kValueNotNumber, // a number option's value that is not one real scalar
};

struct SwitchConversion {
  SwitchCode code = SwitchCode::kConverted;
  int position = 0;          // of the argument at fault, from 1
  const char* name = nullptr;  // the name given, for kNameUnknown and values
};

// Converts count arguments that follow an entry point's positional ones,
// the first at position firstPosition (from 1): names[i] holds argument
// i's characters, NUL-terminated, when it is a char row, and null
// otherwise; values[i] its view. Arguments alternate name, value. Each
// value is a real, full scalar of a numeric or the logical class, 0 or 1
// (false or true). A later pair for the same name overrides an earlier one.
// The first pair that does not fit stops the conversion; the options'
// values are changed only on kConverted.
SwitchConversion convertSwitchOptions(const char* const* names,
                                      const ArrayView* values,
                                      std::size_t count, int firstPosition,
                                      SwitchOption* options,
                                      std::size_t optionCount);

// convertSwitchOptions for options of every sort: a text option's value is
// a char row (names[i] of the value) equal to one of its choices; a number
// option's a real, full numeric scalar. Names match without regard to case
// across all sorts. The options' values change only on kConverted.
SwitchConversion convertNamedOptions(const char* const* names,
                                     const ArrayView* values, std::size_t count,
                                     int firstPosition, NamedOptions& options);

// The index of the value of the last pair named `name` (without regard to
// case) among count name-value arguments (names as convertNamedOptions takes
// them), or -1 when no pair has that name. For an entry point that reads a
// value itself after convertNamedOptions accepted the pairs.
int lastOptionValue(const char* const* names, std::size_t count,
                    const char* name);

// A thread count given as an option: a whole number from 1 to
// kMaxThreadCount. Sets count and returns true, or returns false.
bool readThreadCount(double value, int& count);

// The refusal of a thread count whose value is argument `position` (from
// 1), without a newline.
std::string threadCountRefusal(int position);

// switchMessage for options of every sort; kValueNotChoice lists the
// option's choices.
const char* namedOptionMessage(const SwitchConversion& result,
                               const char* entry, const NamedOptions& options,
                               char* buffer, std::size_t capacity);

// Writes the one-line message of a refusal (no trailing newline) into
// buffer, truncated to capacity; returns buffer. entry is the entry
// point's name; the known options are listed for kNameUnknown. Empty for
// kConverted.
const char* switchMessage(const SwitchConversion& result, const char* entry,
                          const SwitchOption* options, std::size_t optionCount,
                          char* buffer, std::size_t capacity);

}  // namespace vantorel
