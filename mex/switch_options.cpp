#include "mex/switch_options.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

namespace vantorel {
namespace {

bool sameName(const char* a, const char* b) {
  for (; *a != '\0' && *b != '\0'; ++a, ++b)
    if (std::tolower(static_cast<unsigned char>(*a)) !=
        std::tolower(static_cast<unsigned char>(*b)))
      return false;
  return *a == *b;
}

// The value as a switch: a real, full scalar of a numeric or the logical
// class that equals 0 or 1.
bool readSwitch(const ArrayView& view, bool& value) {
  if (!view.present || view.isComplex || view.isSparse ||
      elementCount(view) != 1 || view.data == nullptr)
    return false;
  double number = 0.0;
  if (view.valueClass == ValueClass::kLogical) {
    number = *static_cast<const unsigned char*>(view.data) != 0 ? 1.0 : 0.0;
  } else if (readScalar(view, number) != ConversionCode::kConverted) {
    return false;
  }
  if (number != 0.0 && number != 1.0) return false;
  value = number == 1.0;
  return true;
}

}  // namespace

bool isOptionName(const char* text, const SwitchOption* options,
                  std::size_t optionCount) {
  for (std::size_t i = 0; i < optionCount; ++i)
    if (sameName(text, options[i].name)) return true;
  return false;
}

SwitchConversion convertSwitchOptions(const char* const* names,
                                      const ArrayView* values,
                                      std::size_t count, int firstPosition,
                                      SwitchOption* options,
                                      std::size_t optionCount) {
  SwitchConversion result;
  bool chosen[16] = {};
  bool taken[16] = {};
  if (optionCount > 16) optionCount = 16;
  for (std::size_t i = 0; i < count; i += 2) {
    result.position = firstPosition + static_cast<int>(i);
    result.name = names[i];
    if (names[i] == nullptr) {
      result.code = SwitchCode::kNameNotText;
      return result;
    }
    std::size_t option = 0;
    while (option < optionCount && !sameName(names[i], options[option].name))
      ++option;
    if (option == optionCount) {
      result.code = SwitchCode::kNameUnknown;
      return result;
    }
    if (i + 1 >= count) {
      result.code = SwitchCode::kValueMissing;
      return result;
    }
    result.position += 1;
    if (!readSwitch(values[i + 1], chosen[option])) {
      result.code = SwitchCode::kValueNotSwitch;
      return result;
    }
    taken[option] = true;
  }
  for (std::size_t option = 0; option < optionCount; ++option)
    if (taken[option]) options[option].value = chosen[option];
  return SwitchConversion();
}

const char* switchMessage(const SwitchConversion& result, const char* entry,
                          const SwitchOption* options, std::size_t optionCount,
                          char* buffer, std::size_t capacity) {
  if (capacity == 0) return buffer;
  buffer[0] = '\0';
  const char* name = result.name != nullptr ? result.name : "";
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
      for (std::size_t i = 0; i < optionCount; ++i) {
        known += i == 0 ? "'" : ", '";
        known += options[i].name;
        known += "'";
      }
      std::snprintf(buffer, capacity,
                    "Argument %d ('%s') is not an option of %s; its options "
                    "are %s.",
                    result.position, name, entry, known.c_str());
      break;
    }
    case SwitchCode::kValueMissing:
      std::snprintf(buffer, capacity,
                    "Argument %d ('%s') has no value after it: true or false "
                    "is expected.",
                    result.position, name);
      break;
    case SwitchCode::kValueNotSwitch:
      std::snprintf(buffer, capacity,
                    "Argument %d (the value of '%s') is not true or false.",
                    result.position, name);
      break;
  }
  return buffer;
}

}  // namespace vantorel
