// What the MEX entry points share: reading a host array into an ArrayView
// for the host-free conversions (argument_conversion.h), the conversion of
// the five arguments they all start with, and the guard that keeps C++
// exceptions from the host. Needs the host's mex.h, so
// only the entry points include it.
#pragma once

#include <cstddef>
#include <new>

#include "mex/argument_conversion.h"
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
  if (isNumericClass(view.valueClass) && !view.isComplex && !view.isSparse)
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

// Runs an entry point's work so that no C++ exception reaches the host: a
// lack of memory, and anything else, ends the call with one line. Every
// owner of the call lives inside respond, so it is gone by then.
inline void respondGuarded(void (*respond)(int, mxArray*[], int,
                                           const mxArray*[]),
                           int nlhs, mxArray* plhs[], int nrhs,
                           const mxArray* prhs[],
                           const char* unexpectedFailure) {
  try {
    respond(nlhs, plhs, nrhs, prhs);
  } catch (const std::bad_alloc&) {
    mexPrintf("%s", kNoMemoryLine);
  } catch (...) {
    mexPrintf("%s", unexpectedFailure);
  }
}

}  // namespace vantorel
