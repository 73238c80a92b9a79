// What the MEX entry points share: reading a host array into an ArrayView
// for the host-free conversions (argument_conversion.h), the conversion of
// the five arguments they all start with, and the guard that keeps C++
// exceptions from the host. Needs the host's mex.h, so
// only the entry points include it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "mex/argument_conversion.h"
#include "mex/host_interrupt.h"
#include "mex/switch_options.h"
#include "mex.h"

namespace vantorel {

// What an entry point prints when the host cannot give it memory.
constexpr char kNoMemoryLine[] = "Not enough memory; no result was created.\n";

inline ValueClass classOf(mxClassID id) {
  switch (id) {
    case mxDOUBLE_CLASS: return ValueClass::kDouble;
    case mxSINGLE_CLASS: return ValueClass::kSingle;
    case mxINT8_CLASS: return ValueClass::kInt8;
    case mxUINT8_CLASS: return ValueClass::kUint8;
    case mxINT16_CLASS: return ValueClass::kInt16;
    case mxUINT16_CLASS: return ValueClass::kUint16;
    case mxINT32_CLASS: return ValueClass::kInt32;
    case mxUINT32_CLASS: return ValueClass::kUint32;
    case mxINT64_CLASS: return ValueClass::kInt64;
    case mxUINT64_CLASS: return ValueClass::kUint64;
    case mxLOGICAL_CLASS: return ValueClass::kLogical;
    case mxCHAR_CLASS: return ValueClass::kChar;
    case mxCELL_CLASS: return ValueClass::kCell;
    case mxSTRUCT_CLASS: return ValueClass::kStruct;
    default: return ValueClass::kOther;
  }
}

// Reads what the conversion needs of a host array. The elements of a cell
// array are read one level deep, when withCells is set.
inline ArrayView viewOf(const mxArray* array, bool withCells) {
  ArrayView view;
  if (array == nullptr) {
    view.present = false;
    return view;
  }
  view.valueClass = classOf(mxGetClassID(array));
  view.isComplex = mxIsComplex(array);
  view.isSparse = mxIsSparse(array);
  const mwSize dimCount = mxGetNumberOfDimensions(array);
  const mwSize* dims = mxGetDimensions(array);
  for (mwSize d = 0; d < dimCount; ++d)
    view.dims.push_back(static_cast<std::size_t>(dims[d]));
  // Logical values are read by the switch options (switch_options.h).
  if ((isNumericClass(view.valueClass) ||
       view.valueClass == ValueClass::kLogical) &&
      !view.isComplex && !view.isSparse)
    view.data = mxGetData(array);
  if (withCells && view.valueClass == ValueClass::kCell) {
    const std::size_t count = mxGetNumberOfElements(array);
    view.cells.reserve(count);
    for (std::size_t i = 0; i < count; ++i)
      view.cells.push_back(viewOf(mxGetCell(array, static_cast<mwIndex>(i)),
                                  false));
  }
  return view;
}

// Converts the five arguments every entry point starts with (fs,
// TrialLength, TrialList, Fmin, Fmax; prhs has at least five). When they do
// not convert, prints the one line that says why and returns false, with the
// trial set of `call` left empty.
inline bool convertFirstArguments(const mxArray* const prhs[],
                                  CallArguments& call) {
  ArrayView arguments[5];
  for (int i = 0; i < 5; ++i) arguments[i] = viewOf(prhs[i], i == 2);
  const ConversionResult conversion = convertArguments(arguments, call);
  if (conversion.code == ConversionCode::kEmptyTrialList) {
    mexPrintf("%s", "The trial list is empty (no spikes found)!\n");
    return false;
  }
  if (conversion.code != ConversionCode::kConverted) {
    char message[256];
    mexPrintf("%s", conversionMessage(conversion, message, sizeof message));
    return false;
  }
  return true;
}

// The characters of a char array, NUL-terminated, or an empty buffer when
// it is not one or cannot be read.
inline std::vector<char> textOf(const mxArray* array) {
  std::vector<char> text;
  if (array != nullptr && !mxIsChar(array) &&
      std::strcmp(mxGetClassName(array), "string") == 0) {
    // A MATLAB string ("robust") reads as its char row; MATLAB's own char
    // converts it, trapped so that a failure is no jump out of this scope.
    mxArray* in[1] = {const_cast<mxArray*>(array)};
    mxArray* out[1] = {nullptr};
    mxArray* failure = mexCallMATLABWithTrap(1, out, 1, in, "char");
    if (failure != nullptr) {
      mxDestroyArray(failure);
      return text;
    }
    text = textOf(out[0]);
    mxDestroyArray(out[0]);
    return text;
  }
  if (array == nullptr || !mxIsChar(array)) return text;
  text.resize(mxGetNumberOfElements(array) + 1);
  if (mxGetString(array, text.data(), static_cast<mwSize>(text.size())) != 0)
    text.clear();
  return text;
}

// count name-value arguments read for a conversion: each one's text (null
// name when it is not a char row) and its view.
struct GatheredArguments {
  std::size_t n = 0;
  std::vector<std::vector<char>> texts;
  std::vector<const char*> names;
  std::vector<ArrayView> values;

  GatheredArguments(const mxArray* const* args, int count)
      : n(count > 0 ? static_cast<std::size_t>(count) : 0),
        texts(n), names(n, nullptr), values(n) {
    for (std::size_t i = 0; i < n; ++i) {
      texts[i] = textOf(args[i]);
      if (!texts[i].empty()) names[i] = texts[i].data();
      values[i] = viewOf(args[i], false);
    }
  }
};

// Converts count name-value arguments, the first of them args[0] at
// position firstPosition (from 1), into options (switch_options.h). On a
// refusal writes its one-line message (no newline) to reason and returns
// false.
inline bool convertOptionArguments(const mxArray* const* args, int count,
                                   int firstPosition, SwitchOption* options,
                                   std::size_t optionCount, const char* entry,
                                   std::string& reason) {
  const GatheredArguments given(args, count);
  const SwitchConversion converted = convertSwitchOptions(
      given.names.data(), given.values.data(), given.n, firstPosition,
      options, optionCount);
  if (converted.code == SwitchCode::kConverted) return true;
  char message[256];
  reason = switchMessage(converted, entry, options, optionCount, message,
                         sizeof message);
  return false;
}

// convertOptionArguments for options of every sort (switch_options.h).
inline bool convertNamedOptionArguments(const mxArray* const* args, int count,
                                        int firstPosition,
                                        NamedOptions& options,
                                        const char* entry,
                                        std::string& reason) {
  const GatheredArguments given(args, count);
  const SwitchConversion converted = convertNamedOptions(
      given.names.data(), given.values.data(), given.n, firstPosition,
      options);
  if (converted.code == SwitchCode::kConverted) return true;
  char message[256];
  reason = namedOptionMessage(converted, entry, options, message,
                              sizeof message);
  return false;
}

// The name-value arguments after an entry point's positional ones, read
// once: each one's text (when it is a char row) and its view.
class OptionArguments {
 public:
  // count arguments, args[0] at position firstPosition (from 1).
  OptionArguments(const mxArray* const* args, int count, int firstPosition)
      : first_(firstPosition) {
    const std::size_t n = count > 0 ? static_cast<std::size_t>(count) : 0;
    texts_.resize(n);
    names_.assign(n, nullptr);
    values_.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
      texts_[i] = textOf(args[i]);
      if (!texts_[i].empty()) names_[i] = texts_[i].data();
      values_[i] = viewOf(args[i], false);
    }
  }
  // Converts them into options (switch_options.h); on a refusal writes its
  // one-line message (no newline) to reason and returns false.
  bool convert(NamedOptions& options, const char* entry,
               std::string& reason) const {
    const SwitchConversion converted = convertNamedOptions(
        names_.data(), values_.data(), names_.size(), first_, options);
    if (converted.code == SwitchCode::kConverted) return true;
    char message[256];
    reason = namedOptionMessage(converted, entry, options, message,
                                sizeof message);
    return false;
  }
  // The view of the value of the last pair named `name`, and its position
  // (from 1); null when no pair has that name. Read after convert accepted
  // the pairs.
  const ArrayView* last(const char* name, int& position) const {
    const int index = lastOptionValue(names_.data(), names_.size(), name);
    if (index < 0) return nullptr;
    position = first_ + index;
    return &values_[static_cast<std::size_t>(index)];
  }

 private:
  int first_;
  std::vector<std::vector<char>> texts_;
  std::vector<const char*> names_;
  std::vector<ArrayView> values_;
};

// Runs an entry point's work so that no C++ exception of its own reaches
// the host: a lack of memory, and anything else, ends the call with one
// line (none when unexpectedFailure is null: a quiet entry). Every owner of
// the call lives inside respond, so it is gone by then; only then is an
// interrupt that respond met handed back to the host.
inline void respondGuarded(void (*respond)(int, mxArray*[], int,
                                           const mxArray*[], HostInterrupt&),
                           int nlhs, mxArray* plhs[], int nrhs,
                           const mxArray* prhs[],
                           const char* unexpectedFailure) {
  HostInterrupt interrupt;
  try {
    respond(nlhs, plhs, nrhs, prhs, interrupt);
  } catch (const std::bad_alloc&) {
    if (unexpectedFailure != nullptr) mexPrintf("%s", kNoMemoryLine);
  } catch (...) {
    if (unexpectedFailure != nullptr) mexPrintf("%s", unexpectedFailure);
  }
  interrupt.handBack();
}

// Builds a 1 x 1 struct from count field names and values, or returns null
// when the struct or a value is missing (the values made are destroyed).
inline mxArray* structOf(const char* const* names, mxArray* const* values,
                         int count) {
  mxArray* out = mxCreateStructMatrix(1, 1, count,
                                      const_cast<const char**>(names));
  bool complete = out != nullptr;
  for (int f = 0; f < count; ++f) {
    if (values[f] == nullptr) {
      complete = false;
    } else if (out != nullptr) {
      // A field set in the struct belongs to it from then on.
      mxSetFieldByNumber(out, 0, f, values[f]);
    } else {
      mxDestroyArray(values[f]);
    }
  }
  if (!complete && out != nullptr) {
    mxDestroyArray(out);
    return nullptr;
  }
  return out;
}

}  // namespace vantorel
