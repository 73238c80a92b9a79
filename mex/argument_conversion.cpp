#include "mex/argument_conversion.h"

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>

#include "frontend/time_stamps.h"

namespace vantorel {

namespace {

// Host storage need not be aligned for the fuzzer's buffers: copy bytes.
template <typename T>
T readRaw(const void* data, std::size_t i) {
  T value;
  std::memcpy(&value, static_cast<const unsigned char*>(data) + i * sizeof(T),
              sizeof(T));
  return value;
}

// Returns visit(T()) for T the C type of a numeric class's values, or
// fallback for any other class.
template <typename Result, typename Visit>
Result withValueType(ValueClass c, Result fallback, Visit&& visit) {
  switch (c) {
    case ValueClass::kDouble: return visit(double());
    case ValueClass::kSingle: return visit(float());
    case ValueClass::kInt8: return visit(std::int8_t());
    case ValueClass::kUint8: return visit(std::uint8_t());
    case ValueClass::kInt16: return visit(std::int16_t());
    case ValueClass::kUint16: return visit(std::uint16_t());
    case ValueClass::kInt32: return visit(std::int32_t());
    case ValueClass::kUint32: return visit(std::uint32_t());
    case ValueClass::kInt64: return visit(std::int64_t());
    case ValueClass::kUint64: return visit(std::uint64_t());
    default: return fallback;
  }
}

// Value i of a numeric view, as a double (integers above 2^53 round).
double valueAt(const ArrayView& view, std::size_t i) {
  return withValueType(
      view.valueClass, std::numeric_limits<double>::quiet_NaN(),
      [&view, i](auto type) {
        return static_cast<double>(readRaw<decltype(type)>(view.data, i));
      });
}

// The n values of a numeric view as sorted time stamps, each converted from
// its own class (as its value would be from double). The caller has checked
// that the class is numeric; any other is refused as not finite.
StampError convertStamps(const ArrayView& view, std::size_t n, int* stamps,
                         std::size_t& bad) {
  bad = 0;
  return withValueType(
      view.valueClass, StampError::kNotFinite, [&](auto type) {
        using T = decltype(type);
        return convertTimeStamps(
            n, [&view](std::size_t j) { return readRaw<T>(view.data, j); },
            stamps, bad);
      });
}

ConversionResult refuse(ConversionCode code, Argument argument,
                        std::size_t trial = 0, std::size_t timeStamp = 0) {
  ConversionResult result;
  result.code = code;
  result.argument = argument;
  result.trial = trial;
  result.timeStamp = timeStamp;
  return result;
}

// Converts one trial into trial slot i of the set (i from 0).
ConversionResult convertTrial(const ArrayView* element, std::size_t i,
                              TrialSet& trials) {
  const std::size_t number = i + 1;
  if (element == nullptr || !element->present) return ConversionResult{};
  if (!isNumericClass(element->valueClass))
    return refuse(ConversionCode::kTrialNotNumeric, Argument::kTrialList,
                  number);
  if (element->isComplex)
    return refuse(ConversionCode::kTrialComplex, Argument::kTrialList, number);
  if (element->isSparse)
    return refuse(ConversionCode::kTrialSparse, Argument::kTrialList, number);
  const std::size_t n = elementCount(*element);
  if (n == 0) return ConversionResult{};
  if (!isVectorShape(*element))
    return refuse(ConversionCode::kTrialNotVector, Argument::kTrialList,
                  number);
  if (n > static_cast<std::size_t>(INT_MAX))
    return refuse(ConversionCode::kTrialTooLong, Argument::kTrialList, number);
  if (element->data == nullptr)
    return refuse(ConversionCode::kTrialNotNumeric, Argument::kTrialList,
                  number);

  int* stamps = trials.allocateTrial(i, static_cast<int>(n));
  std::size_t bad = 0;
  switch (convertStamps(*element, n, stamps, bad)) {
    case StampError::kNone:
      return ConversionResult{};
    case StampError::kNotFinite:
      return refuse(ConversionCode::kTimeStampNotFinite, Argument::kTrialList,
                    number, bad + 1);
    case StampError::kOutOfRange:
      return refuse(ConversionCode::kTimeStampOutOfRange,
                    Argument::kTrialList, number, bad + 1);
    case StampError::kTooMany:
      break;  // n was checked above
  }
  return refuse(ConversionCode::kTrialTooLong, Argument::kTrialList, number);
}

ConversionResult convertTrialList(const ArrayView& list, TrialSet& trials) {
  if (!list.present || list.valueClass != ValueClass::kCell)
    return refuse(ConversionCode::kTrialListNotCell, Argument::kTrialList);
  const std::size_t count = elementCount(list);
  if (count == 0)
    return refuse(ConversionCode::kEmptyTrialList, Argument::kTrialList);
  if (!isVectorShape(list))
    return refuse(ConversionCode::kTrialListNotVector, Argument::kTrialList);
  if (count > static_cast<std::size_t>(INT_MAX))
    return refuse(ConversionCode::kTrialListTooLong, Argument::kTrialList);

  trials.resize(count);
  for (std::size_t i = 0; i < count; ++i) {
    const ArrayView* element = i < list.cells.size() ? &list.cells[i] : nullptr;
    const ConversionResult result = convertTrial(element, i, trials);
    if (result.code != ConversionCode::kConverted) return result;
  }
  return ConversionResult{};
}

ConversionResult convertAll(const ArrayView (&arguments)[5],
                            CallArguments& out) {
  double value = 0.0;
  ConversionCode code = readScalar(arguments[0], value);
  if (code != ConversionCode::kConverted)
    return refuse(code, Argument::kSamplingFrequency);
  out.samplingFrequency = nearestFloat(value);

  code = readScalar(arguments[1], value);
  if (code != ConversionCode::kConverted)
    return refuse(code, Argument::kTrialLength);
  if (!std::isfinite(value))
    return refuse(ConversionCode::kTrialLengthNotFinite,
                  Argument::kTrialLength);
  if (!truncateToInt(value, out.trialLength))
    return refuse(ConversionCode::kTrialLengthOutOfRange,
                  Argument::kTrialLength);

  const ConversionResult list = convertTrialList(arguments[2], out.trials);
  if (list.code != ConversionCode::kConverted) return list;

  code = readScalar(arguments[3], value);
  if (code != ConversionCode::kConverted) return refuse(code, Argument::kFmin);
  out.Fmin = nearestFloat(value);

  code = readScalar(arguments[4], value);
  if (code != ConversionCode::kConverted) return refuse(code, Argument::kFmax);
  out.Fmax = nearestFloat(value);
  return ConversionResult{};
}

const char* argumentName(Argument argument) {
  switch (argument) {
    case Argument::kSamplingFrequency: return "Sampling frequency";
    case Argument::kTrialLength: return "TrialLength";
    case Argument::kTrialList: return "TrialList";
    case Argument::kFmin: return "Fmin";
    case Argument::kFmax: return "Fmax";
  }
  return "?";
}

}  // namespace

bool isVectorShape(const ArrayView& view) {
  int above = 0;
  for (std::size_t d : view.dims)
    if (d > 1) ++above;
  return above <= 1;
}

ConversionCode readScalar(const ArrayView& view, double& value) {
  if (!view.present || !isNumericClass(view.valueClass))
    return ConversionCode::kScalarNotNumeric;
  if (view.isComplex) return ConversionCode::kScalarComplex;
  if (view.isSparse) return ConversionCode::kScalarSparse;
  const std::size_t n = elementCount(view);
  if (n == 0 || view.data == nullptr) return ConversionCode::kScalarEmpty;
  if (n > 1) return ConversionCode::kScalarNotScalar;
  value = valueAt(view, 0);
  return ConversionCode::kConverted;
}

bool isNumericClass(ValueClass c) {
  switch (c) {
    case ValueClass::kDouble:
    case ValueClass::kSingle:
    case ValueClass::kInt8:
    case ValueClass::kUint8:
    case ValueClass::kInt16:
    case ValueClass::kUint16:
    case ValueClass::kInt32:
    case ValueClass::kUint32:
    case ValueClass::kInt64:
    case ValueClass::kUint64:
      return true;
    default:
      return false;
  }
}

std::size_t elementCount(const ArrayView& view) {
  if (view.dims.empty()) return 0;
  std::size_t n = 1;
  for (std::size_t d : view.dims) {
    if (d == 0) return 0;
    if (n > SIZE_MAX / d) n = SIZE_MAX;
    else n *= d;
  }
  return n;
}

void TrialSet::resize(std::size_t trialCount) {
  release();
  stamps_.resize(trialCount);
  pointers_.assign(trialCount, nullptr);
  counts_.assign(trialCount, 0);
}

int* TrialSet::allocateTrial(std::size_t i, int spikeCount) {
  stamps_[i].reset(new int[static_cast<std::size_t>(spikeCount)]);
  pointers_[i] = stamps_[i].get();
  counts_[i] = spikeCount;
  return stamps_[i].get();
}

void TrialSet::release() {
  for (std::unique_ptr<int[]>& stamps : stamps_) stamps.reset();
  std::vector<std::unique_ptr<int[]>>().swap(stamps_);
  std::vector<const int*>().swap(pointers_);
  std::vector<int>().swap(counts_);
}

float nearestFloat(double value) {
  constexpr float kLargest = std::numeric_limits<float>::max();
  // Half an ulp above the largest float: from here on, round-to-nearest
  // gives infinity (the tie goes to the even neighbour, infinity).
  constexpr double kOverflow = 0x1.ffffffp+127;
  constexpr float kInfinity = std::numeric_limits<float>::infinity();
  if (std::isnan(value)) return std::numeric_limits<float>::quiet_NaN();
  if (value > static_cast<double>(kLargest))
    return value >= kOverflow ? kInfinity : kLargest;
  if (value < -static_cast<double>(kLargest))
    return value <= -kOverflow ? -kInfinity : -kLargest;
  return static_cast<float>(value);
}

bool truncateToInt(double value, int& result) {
  return toTimeStamp(value, result) == StampError::kNone;
}

ConversionResult convertArguments(const ArrayView (&arguments)[5],
                                  CallArguments& out) {
  ConversionResult result;
  try {
    result = convertAll(arguments, out);
  } catch (const std::bad_alloc&) {
    result = refuse(ConversionCode::kOutOfMemory, Argument::kTrialList);
  }
  if (result.code != ConversionCode::kConverted) out.trials.release();
  return result;
}

const char* scalarMessage(ConversionCode code, int position, const char* name,
                          char* buffer, std::size_t capacity) {
  if (capacity == 0) return buffer;
  buffer[0] = '\0';
  const char* what = nullptr;
  switch (code) {
    case ConversionCode::kScalarNotNumeric: what = "is not numeric"; break;
    case ConversionCode::kScalarComplex: what = "is complex"; break;
    case ConversionCode::kScalarSparse: what = "is sparse"; break;
    case ConversionCode::kScalarEmpty: what = "is empty"; break;
    case ConversionCode::kScalarNotScalar:
      what = "has more than one element";
      break;
    default: return buffer;
  }
  std::snprintf(buffer, capacity,
                "Argument %d (%s) %s: a real numeric scalar is expected.\n",
                position, name, what);
  return buffer;
}

const char* conversionMessage(const ConversionResult& result, char* buffer,
                              std::size_t capacity) {
  if (capacity == 0) return buffer;
  buffer[0] = '\0';
  const int position = static_cast<int>(result.argument);
  const char* name = argumentName(result.argument);
  const char* vectorExpected = "a real vector of time stamps is expected";
  switch (result.code) {
    case ConversionCode::kConverted:
    case ConversionCode::kEmptyTrialList:
      break;
    case ConversionCode::kScalarNotNumeric:
    case ConversionCode::kScalarComplex:
    case ConversionCode::kScalarSparse:
    case ConversionCode::kScalarEmpty:
    case ConversionCode::kScalarNotScalar:
      scalarMessage(result.code, position, name, buffer, capacity);
      break;
    case ConversionCode::kTrialLengthNotFinite:
      std::snprintf(buffer, capacity,
                    "Argument 2 (TrialLength) is NaN or infinite: a whole "
                    "number of sampling units is expected.\n");
      break;
    case ConversionCode::kTrialLengthOutOfRange:
      std::snprintf(buffer, capacity,
                    "Argument 2 (TrialLength) is outside the 32-bit integer "
                    "range.\n");
      break;
    case ConversionCode::kTrialListNotCell:
      std::snprintf(buffer, capacity,
                    "Argument 3 (TrialList) is not a cell array: a cell array "
                    "of vectors of time stamps is expected.\n");
      break;
    case ConversionCode::kTrialListNotVector:
      std::snprintf(buffer, capacity,
                    "Argument 3 (TrialList) is not a vector: lay the trials "
                    "out as one row or one column.\n");
      break;
    case ConversionCode::kTrialListTooLong:
      std::snprintf(buffer, capacity,
                    "Argument 3 (TrialList) holds more than %d trials.\n",
                    INT_MAX);
      break;
    case ConversionCode::kTrialNotNumeric:
      std::snprintf(buffer, capacity,
                    "Argument 3 (TrialList), trial %zu, is not numeric: %s.\n",
                    result.trial, vectorExpected);
      break;
    case ConversionCode::kTrialComplex:
      std::snprintf(buffer, capacity,
                    "Argument 3 (TrialList), trial %zu, is complex: %s.\n",
                    result.trial, vectorExpected);
      break;
    case ConversionCode::kTrialSparse:
      std::snprintf(buffer, capacity,
                    "Argument 3 (TrialList), trial %zu, is sparse: %s.\n",
                    result.trial, vectorExpected);
      break;
    case ConversionCode::kTrialNotVector:
      std::snprintf(buffer, capacity,
                    "Argument 3 (TrialList), trial %zu, is a matrix: %s.\n",
                    result.trial, vectorExpected);
      break;
    case ConversionCode::kTrialTooLong:
      std::snprintf(buffer, capacity,
                    "Argument 3 (TrialList), trial %zu, holds more than %d "
                    "time stamps.\n",
                    result.trial, INT_MAX);
      break;
    case ConversionCode::kTimeStampNotFinite:
      std::snprintf(buffer, capacity,
                    "Argument 3 (TrialList), trial %zu: time stamp %zu is NaN "
                    "or infinite.\n",
                    result.trial, result.timeStamp);
      break;
    case ConversionCode::kTimeStampOutOfRange:
      std::snprintf(buffer, capacity,
                    "Argument 3 (TrialList), trial %zu: time stamp %zu is "
                    "outside the 32-bit integer range.\n",
                    result.trial, result.timeStamp);
      break;
    case ConversionCode::kOutOfMemory:
      std::snprintf(buffer, capacity,
                    "Not enough memory to convert argument 3 (TrialList).\n");
      break;
  }
  return buffer;
}

}  // namespace vantorel
