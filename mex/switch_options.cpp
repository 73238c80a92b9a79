/*
 * Matches name-value pairs from a call against tables of switch, text and number options and
 * stores the parsed values in those tables. convertNamedOptions makes two passes: the first checks
 * the pairs and parks their values in local arrays, the second stores them, so a refusal leaves
 * the options as they were. One index runs over the switches, then the texts, then the numbers,
 * and both conversion and messages depend on that order. namedOptionMessage must get the same
 * tables as the conversion, because it finds the expected values again by name. The switch-only
 * functions wrap the same code.
 */
#include "mex/switch_options.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "frontend/surrogate_limits.h"

namespace vantorel {
namespace {

// Ignores case. The casts matter because tolower is undefined for a negative char other than EOF.
bool sameName(const char* a, const char* b) {
  for (; *a != '\0' && *b != '\0'; ++a, ++b)
    if (std::tolower(static_cast<unsigned char>(*a)) !=
        std::tolower(static_cast<unsigned char>(*b)))
      return false;
  // At least one string has ended here, so they are equal only if both have: 'seed' does not match
  // 'seeds'.
  return *a == *b;
}

// The value as a switch: a real, full scalar of a numeric or the logical
// class that equals 0 or 1.
bool readSwitch(const ArrayView& view, bool& value) {
  // These checks come before the direct read of a logical below, which needs one element and
  // non-null data.
  if (!view.present || view.isComplex || view.isSparse ||
      elementCount(view) != 1 || view.data == nullptr)
    return false;
  double number = 0.0;
  if (view.valueClass == ValueClass::kLogical) {
    // A logical is read as a byte, and any nonzero byte counts as true.
    number = *static_cast<const unsigned char*>(view.data) != 0 ? 1.0 : 0.0;
  } else if (readScalar(view, number) != ConversionCode::kConverted) {
    return false;
  }
  // NaN equals neither number and is refused like 0.5 or 2. `value` is left alone on each refusal.
  if (number != 0.0 && number != 1.0) return false;
  value = number == 1.0;
  return true;
}

}  // namespace

// `text` must not be null, since sameName dereferences it. An empty table matches nothing.
bool isOptionName(const char* text, const SwitchOption* options,
                  std::size_t optionCount) {
  for (std::size_t i = 0; i < optionCount; ++i)
    if (sameName(text, options[i].name)) return true;
  return false;
}

namespace {

// The name of option `index` counted over the sorts in their order.
const char* nameAt(const NamedOptions& options, std::size_t index) {
  if (index < options.switchCount) return options.switches[index].name;
  index -= options.switchCount;
  if (index < options.textCount) return options.texts[index].name;
  index -= options.textCount;
  return options.numbers[index].name;
}

// Reads one real, full numeric scalar.
bool readNumber(const ArrayView& view, double& value) {
  if (!view.present || view.isComplex || view.isSparse ||
      !isNumericClass(view.valueClass) || elementCount(view) != 1 ||
      view.data == nullptr)
    return false;
  return readScalar(view, value) == ConversionCode::kConverted;
}

// Sizes the local arrays of convertNamedOptions. Options are matched, and listed in the
// unknown-name message, only up to this many, counted over all three sorts.
constexpr std::size_t kMostOptions = 16;

// 'a', 'b' or 'c'.
std::string choiceList(const TextOption& text) {
  std::string list;
  for (std::size_t c = 0; c < text.choiceCount; ++c) {
    // The first item is tested before the last, so a single choice gets no " or " in front. Two
    // choices give 'a' or 'b' without a comma.
    list += c == 0 ? "" : c + 1 == text.choiceCount ? " or " : ", ";
    list += "'";
    list += text.choices[c];
    list += "'";
  }
  return list;
}

}  // namespace

// `names` and `values` run in parallel over the same arguments, and `count` counts arguments, not
// pairs. names[i] is the text of argument i, or null if it has none, so a text option's value is
// also taken from `names`.
SwitchConversion convertNamedOptions(const char* const* names,
                                     const ArrayView* values, std::size_t count,
                                     int firstPosition, NamedOptions& options) {
  SwitchConversion result;
  std::size_t total =
      options.switchCount + options.textCount + options.numberCount;
  if (total > kMostOptions) total = kMostOptions;
  // All four arrays use the index that runs over the three sorts, so an option fills `taken` and
  // the one array of its sort.
  bool taken[kMostOptions] = {};
  bool switches[kMostOptions] = {};
  std::size_t choices[kMostOptions] = {};
  double numbers[kMostOptions] = {};
  for (std::size_t i = 0; i < count; i += 2) {
    // Set before any check so that each refusal can be placed. With firstPosition 6 and i = 2 the
    // name is argument 8 and its value argument 9.
    result.position = firstPosition + static_cast<int>(i);
    result.name = names[i];
    if (names[i] == nullptr) {
      result.code = SwitchCode::kNameNotText;
      return result;
    }
    // The first match wins, so a name found in two tables belongs to the earlier sort.
    std::size_t option = 0;
    while (option < total && !sameName(names[i], nameAt(options, option)))
      ++option;
    if (option == total) {
      result.code = SwitchCode::kNameUnknown;
      return result;
    }
    // Tested after the name lookup: a lone unknown name at the end is reported as unknown, not as
    // lacking a value.
    if (i + 1 >= count) {
      result.code = SwitchCode::kValueMissing;
      return result;
    }
    // From here on a refusal concerns the value, so the position moves on to it while the name
    // stays.
    result.position += 1;
    if (option < options.switchCount) {
      if (!readSwitch(values[i + 1], switches[option])) {
        result.code = SwitchCode::kValueNotSwitch;
        return result;
      }
    } else if (option < options.switchCount + options.textCount) {
      const TextOption& text = options.texts[option - options.switchCount];
      const char* given = names[i + 1];
      std::size_t choice = 0;
      // Choices are compared with case, unlike option names.
      while (given != nullptr && choice < text.choiceCount &&
             std::strcmp(given, text.choices[choice]) != 0)
        ++choice;
      if (given == nullptr || choice == text.choiceCount) {
        result.code = SwitchCode::kValueNotChoice;
        return result;
      }
      choices[option] = choice;
    } else if (!readNumber(values[i + 1], numbers[option])) {
      result.code = SwitchCode::kValueNotNumber;
      return result;
    }
    // A repeated option overwrites its parked value, so the last pair wins, as in lastOptionValue.
    // A bad value in an earlier pair still refuses the call.
    taken[option] = true;
  }
  // Reached only when each pair was accepted. `taken` tells an option given as false or 0 from one
  // not given, whose value must stay as the caller set it.
  for (std::size_t option = 0; option < total; ++option) {
    if (!taken[option]) continue;
    if (option < options.switchCount) {
      options.switches[option].value = switches[option];
    } else if (option < options.switchCount + options.textCount) {
      options.texts[option - options.switchCount].value = choices[option];
    } else {
      options.numbers[option - options.switchCount - options.textCount].value =
          numbers[option];
    }
  }
  // A fresh result, since `result` still holds the position and name of the last pair.
  return SwitchConversion();
}

SwitchConversion convertSwitchOptions(const char* const* names,
                                      const ArrayView* values,
                                      std::size_t count, int firstPosition,
                                      SwitchOption* options,
                                      std::size_t optionCount) {
  // Relies on a new NamedOptions having no texts and no numbers, so that each index falls among
  // the switches.
  NamedOptions named;
  named.switches = options;
  named.switchCount = optionCount;
  return convertNamedOptions(names, values, count, firstPosition, named);
}

// result.name points to the caller's string from the conversion, so that string must still exist
// here.
const char* namedOptionMessage(const SwitchConversion& result,
                               const char* entry, const NamedOptions& options,
                               char* buffer, std::size_t capacity) {
  if (capacity == 0) return buffer;
  buffer[0] = '\0';
  const char* name = result.name != nullptr ? result.name : "";
  const std::size_t total =
      options.switchCount + options.textCount + options.numberCount;
  switch (result.code) {
    case SwitchCode::kConverted:
      break;
    case SwitchCode::kNameNotText:
      std::snprintf(buffer, capacity,
                    "Argument %d is not an option name: %s takes name-value "
                    "pairs after its first arguments.",
                    result.position, entry);
      break;
    case SwitchCode::kNameUnknown: {
      std::string known;
      // Unlike in the conversion, `total` is not capped beforehand, so the loop applies the limit
      // itself.
      for (std::size_t i = 0; i < total && i < kMostOptions; ++i) {
        known += i == 0 ? "'" : ", '";
        known += nameAt(options, i);
        known += "'";
      }
      std::snprintf(buffer, capacity,
                    "Argument %d ('%s') is not an option of %s; its options "
                    "are %s.",
                    result.position, name, entry, known.c_str());
      break;
    }
    case SwitchCode::kValueMissing: {
      // The result holds no option index, so the sort is found again by name. The wording for a
      // switch stands unless a text or number option matches.
      std::string expected = "true or false";
      for (std::size_t t = 0; t < options.textCount; ++t)
        if (sameName(name, options.texts[t].name))
          expected = choiceList(options.texts[t]);
      for (std::size_t n = 0; n < options.numberCount; ++n)
        if (sameName(name, options.numbers[n].name)) expected = "a number";
      std::snprintf(buffer, capacity,
                    "Argument %d ('%s') has no value after it: %s is "
                    "expected.",
                    result.position, name, expected.c_str());
      break;
    }
    case SwitchCode::kValueNotSwitch:
      std::snprintf(buffer, capacity,
                    "Argument %d (the value of '%s') is not true or false.",
                    result.position, name);
      break;
    case SwitchCode::kValueNotChoice: {
      std::string list;
      for (std::size_t t = 0; t < options.textCount; ++t)
        if (sameName(name, options.texts[t].name))
          list = choiceList(options.texts[t]);
      std::snprintf(buffer, capacity,
                    "Argument %d (the value of '%s') is not %s.",
                    result.position, name, list.c_str());
      break;
    }
    case SwitchCode::kValueNotNumber:
      std::snprintf(buffer, capacity,
                    "Argument %d (the value of '%s') is not a real number.",
                    result.position, name);
      break;
  }
  return buffer;
}

// Returns the index of the value in `names`, not an argument position, or -1 if the name has none.
// For seed, 1, seed, 2 it gives 3. A last name without a value is passed over.
int lastOptionValue(const char* const* names, std::size_t count,
                    const char* name) {
  int found = -1;
  for (std::size_t i = 0; i + 1 < count; i += 2)
    if (names[i] != nullptr && sameName(names[i], name))
      found = static_cast<int>(i + 1);
  return found;
}

bool readThreadCount(double value, int& count) {
  // The range test must come first: it stops NaN and huge values before the cast to int, which
  // would be undefined for them. Then 2.5 becomes 2, differs from the original and is refused.
  if (!(value >= 1.0 && value <= static_cast<double>(kMaxThreadCount)) ||
      value != static_cast<double>(static_cast<int>(value)))
    return false;
  count = static_cast<int>(value);
  return true;
}

std::string threadCountRefusal(int position) {
  static_assert(kMaxThreadCount == 1024, "the text names the limit");
  // Large enough for the whole sentence with any int as position, so nothing is cut off.
  char line[160];
  std::snprintf(line, sizeof line,
                "Argument %d (the value of 'threads') is not a whole number "
                "from 1 to 1024: the number of worker threads is expected.",
                position);
  // Copied into the returned string before the local array goes out of scope.
  return line;
}

const char* switchMessage(const SwitchConversion& result, const char* entry,
                          const SwitchOption* options, std::size_t optionCount,
                          char* buffer, std::size_t capacity) {
  NamedOptions named;
  // The cast is needed because NamedOptions also serves the conversion, which writes through this
  // pointer. namedOptionMessage only reads names from the switches, so the caller's const table is
  // not changed.
  named.switches = const_cast<SwitchOption*>(options);
  named.switchCount = optionCount;
  return namedOptionMessage(result, entry, named, buffer, capacity);
}

}  // namespace vantorel
