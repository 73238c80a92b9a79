/*
 * Turns the five call arguments, seen as ArrayView descriptions of host arrays, into plain numbers
 * and one TrialSet, or into a refusal that says which argument, trial and time stamp was at fault.
 * convertArguments is the entry: it runs convertAll, which takes the arguments in call order and
 * stops at the first refusal. The trial list is measured first, then converted in place, while one
 * SecondsEvidence gathers what the raw values of all trials look like. conversionMessage later
 * turns a refusal into text, first trying the wording shared by scalars and then a table.
 */
#include "mex/argument_conversion.h"

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>

#include "frontend/time_stamps.h"
#include "frontend/values.h"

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
  // The value handed to visit is a dummy zero. Visitors use only its type, through decltype, so
  // their body is compiled once per class and has to return something convertible to Result for
  // each.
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
  // NaN stands for a class without numeric values; readScalar tests the class before it calls
  // here.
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
                         std::size_t& bad, SecondsEvidence& evidence) {
  // Set before the dispatch so that the index is defined even when the fallback is returned and no
  // value is read.
  bad = 0;
  return withValueType(
      view.valueClass, StampError::kNotFinite, [&](auto type) {
        using T = decltype(type);
        // One pass: each value is read once, for the evidence and the stamp.
        return convertTimeStamps(
            n,
            [&view, &evidence](std::size_t j) {
              const T value = readRaw<T>(view.data, j);
              // The raw value is recorded before it becomes an integer stamp, since the fraction
              // is still there. A value that is then refused may be recorded too, which does no
              // harm: a refusal ends convertAll before the evidence is read.
              evidence.add(value);
              return value;
            },
            stamps, bad);
      });
}

// Trial and time stamp numbers count from 1, as the messages print them; 0 means the refusal is
// not about a particular one.
ConversionResult refuse(ConversionCode code, Argument argument,
                        std::size_t trial = 0, std::size_t timeStamp = 0) {
  ConversionResult result;
  result.code = code;
  result.argument = argument;
  result.trial = trial;
  result.timeStamp = timeStamp;
  return result;
}

// The number of time stamps trial `element` brings when its form is one the
// conversion takes, else 0 (its refusal comes in trial order, below).
int stampCountOf(const ArrayView* element) {
  // These tests have to stay in step with convertTrial. If that function accepted a form that
  // counts as 0 here, it would write n stamps into a slot laid out for none. A 1x5 double gives 5,
  // a 2x3 matrix gives 0.
  if (element == nullptr || !element->present ||
      !isNumericClass(element->valueClass) || element->isComplex ||
      element->isSparse || element->data == nullptr ||
      !isVectorShape(*element))
    return 0;
  const std::size_t n = elementCount(*element);
  return n > static_cast<std::size_t>(INT_MAX) ? 0 : static_cast<int>(n);
}

// Converts one trial into trial slot i of the set (i from 0), laid out
// with its stamp count.
ConversionResult convertTrial(const ArrayView* element, std::size_t i,
                              TrialSet& trials, SecondsEvidence& evidence) {
  const std::size_t number = i + 1;
  // An absent cell is an empty trial, not an error. Its slot stays in the set with no stamps, so
  // later trials keep their numbers.
  if (element == nullptr || !element->present) return ConversionResult{};
  if (!isNumericClass(element->valueClass))
    return refuse(ConversionCode::kTrialNotNumeric, Argument::kTrialList,
                  number);
  if (element->isComplex)
    return refuse(ConversionCode::kTrialComplex, Argument::kTrialList, number);
  if (element->isSparse)
    return refuse(ConversionCode::kTrialSparse, Argument::kTrialList, number);
  const std::size_t n = elementCount(*element);
  // Emptiness is tested after the class but before the shape and the data pointer. A numeric 0x3x2
  // array is thus an empty trial although two of its dimensions exceed 1, while an empty cell
  // array in this place is refused as not numeric.
  if (n == 0) return ConversionResult{};
  if (!isVectorShape(*element))
    return refuse(ConversionCode::kTrialNotVector, Argument::kTrialList,
                  number);
  // An element count that overflowed was capped at SIZE_MAX by elementCount, so it is caught here
  // as well, before n is used as a length.
  if (n > static_cast<std::size_t>(INT_MAX))
    return refuse(ConversionCode::kTrialTooLong, Argument::kTrialList, number);
  if (element->data == nullptr)
    return refuse(ConversionCode::kTrialNotNumeric, Argument::kTrialList,
                  number);

  // The slot has room for exactly n stamps, because layOut was given the count stampCountOf found
  // for this same element.
  int* stamps = trials.stamps(static_cast<int>(i));
  std::size_t bad = 0;
  switch (convertStamps(*element, n, stamps, bad, evidence)) {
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

ConversionResult convertTrialList(const ArrayView& list, TrialSet& trials,
                                  SecondsEvidence& evidence) {
  // The class is tested before the count, so a numeric [] is reported as not being a cell array
  // and only an empty cell array as an empty list.
  if (!list.present || list.valueClass != ValueClass::kCell)
    return refuse(ConversionCode::kTrialListNotCell, Argument::kTrialList);
  const std::size_t count = elementCount(list);
  if (count == 0)
    return refuse(ConversionCode::kEmptyTrialList, Argument::kTrialList);
  if (!isVectorShape(list))
    return refuse(ConversionCode::kTrialListNotVector, Argument::kTrialList);
  // This has to precede the counts vector and the casts to int below, which rely on the count
  // fitting an int.
  if (count > static_cast<std::size_t>(INT_MAX))
    return refuse(ConversionCode::kTrialListTooLong, Argument::kTrialList);

  // The dimensions may promise more cells than the view carries. An index past the end gives null,
  // which both passes treat as an absent trial.
  const auto elementAt = [&list](std::size_t i) {
    return i < list.cells.size() ? &list.cells[i] : nullptr;
  };
  // All trials in one block: first the stamp count of each, then the
  // trials converted (and refused) in order.
  std::vector<int> counts(count);
  // For cells holding 3 stamps, nothing and 2 stamps the counts are {3, 0, 2}. A cell of a refused
  // form also gets 0, and the second pass then reports it.
  for (std::size_t i = 0; i < count; ++i) counts[i] = stampCountOf(elementAt(i));
  trials.layOut(counts.data(), static_cast<int>(count));
  for (std::size_t i = 0; i < count; ++i) {
    const ConversionResult result =
        convertTrial(elementAt(i), i, trials, evidence);
    if (result.code != ConversionCode::kConverted) return result;
  }
  return ConversionResult{};
}

ConversionResult convertAll(const ArrayView (&arguments)[5],
                            CallArguments& out) {
  // Fields of out are written as each argument passes, so after a refusal the earlier ones hold
  // new values and the later ones are untouched. Callers have to look at the code before using any
  // of them.
  double value = 0.0;
  ConversionCode code = readScalar(arguments[0], value);
  if (code != ConversionCode::kConverted)
    return refuse(code, Argument::kSamplingFrequency);
  // The rate is tested after rounding to single precision, since that is the value stored: a
  // positive double may no longer be usable once rounded.
  out.samplingFrequency = nearestFloat(value);
  if (!isUsableSamplingRate(out.samplingFrequency))
    return refuse(ConversionCode::kSamplingFrequencyNotUsable,
                  Argument::kSamplingFrequency);

  code = readScalar(arguments[1], value);
  if (code != ConversionCode::kConverted)
    return refuse(code, Argument::kTrialLength);
  // Tested apart from the conversion so that NaN and infinity get their own message; whatever
  // toTimeStamp refuses afterwards is reported as out of range.
  if (!std::isfinite(value))
    return refuse(ConversionCode::kTrialLengthNotFinite,
                  Argument::kTrialLength);
  if (toTimeStamp(value, out.trialLength) != StampError::kNone)
    return refuse(ConversionCode::kTrialLengthOutOfRange,
                  Argument::kTrialLength);

  // One collector serves the whole list, and it is judged only after every trial has converted,
  // against the length and rate read above. The outcome is a flag in out and does not refuse the
  // call.
  SecondsEvidence evidence;
  const ConversionResult list =
      convertTrialList(arguments[2], out.trials, evidence);
  if (list.code != ConversionCode::kConverted) return list;
  out.stampsLookLikeSeconds =
      evidence.looksLikeSeconds(out.trialLength, out.samplingFrequency);

  code = readScalar(arguments[3], value);
  if (code != ConversionCode::kConverted) return refuse(code, Argument::kFmin);
  // Only the form of the band edges is checked here, not their value: NaN, a negative number or
  // Fmin above Fmax is passed on.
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

// At most one dimension may exceed 1: 1x5, 5x1 and 1x1x5 pass, 2x3 does not. A 0x3 array passes
// too, so emptiness needs its own test through elementCount.
bool isVectorShape(const ArrayView& view) {
  int above = 0;
  for (std::size_t d : view.dims)
    if (d > 1) ++above;
  return above <= 1;
}

// On a refusal value keeps what it held before. The complex and sparse tests come before the data
// is read, because readRaw assumes one plain value per element. NaN and infinity are accepted, so
// a caller that cannot use them has to test for them.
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

// Keep this list equal to the cases of withValueType. A class named only here would pass the
// checks and then read as NaN, or be refused as a time stamp that is not finite.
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
  // Without this the product over no dimensions would be 1, and a view without a shape would count
  // as a scalar.
  if (view.dims.empty()) return 0;
  std::size_t n = 1;
  for (std::size_t d : view.dims) {
    if (d == 0) return 0;
    // The division finds an overflow before it happens. With a 64-bit size_t, 2^33 x 2^33 compares
    // 2^33 with 2^31 - 1 and is capped at SIZE_MAX. The cap holds for later dimensions, except
    // that a 0 among them still makes the count 0.
    if (n > SIZE_MAX / d) n = SIZE_MAX;
    else n *= d;
  }
  return n;
}

ConversionResult convertArguments(const ArrayView (&arguments)[5],
                                  CallArguments& out) {
  ConversionResult result;
  // Running out of memory becomes an ordinary refusal, charged to the trial list, whose size
  // drives the allocations. Other exceptions pass through.
  try {
    result = convertAll(arguments, out);
  } catch (const std::bad_alloc&) {
    result = refuse(ConversionCode::kOutOfMemory, Argument::kTrialList);
  }
  // A refusal can come after some or all trials were converted, even from Fmax, so the set is
  // emptied rather than left half filled. The scalar fields are not reset.
  if (result.code != ConversionCode::kConverted) out.trials.clear();
  return result;
}

const char* scalarMessage(ConversionCode code, int position, const char* name,
                          char* buffer, std::size_t capacity) {
  // With no capacity there is not even room for the terminator, so the buffer is left unwritten.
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
    // The empty string tells conversionMessage that the code is not a scalar refusal and that the
    // table is to be searched.
    default: return buffer;
  }
  std::snprintf(buffer, capacity,
                "Argument %d (%s) %s: a real numeric scalar is expected.\n",
                position, name, what);
  return buffer;
}

// The text of each refusal of the trial length, the trial list, a trial or
// a time stamp. Each format takes the trial and the time stamp, in that
// order, and uses what it needs of them.
struct RefusalText {
  ConversionCode code;
  const char* format;
};
constexpr char kVectorExpected[] = "a real vector of time stamps is expected";
// A macro rather than a constant, because adjacent string literals are joined only when both are
// literals. Its %zu takes the trial number, the first value passed.
#define VANTOREL_TRIAL "Argument 3 (TrialList), trial %zu"
// A format that uses %s for its second value must have its code in namesForm in conversionMessage;
// otherwise snprintf would take the time stamp number for a pointer. Formats that use fewer values
// are fine, as surplus arguments are ignored.
const RefusalText kRefusalTexts[] = {
    {ConversionCode::kSamplingFrequencyNotUsable,
     "Argument 1 (Sampling frequency) is not a positive finite number: the "
     "sampling frequency of the time stamps in Hz is expected.\n"},
    {ConversionCode::kTrialLengthNotFinite,
     "Argument 2 (TrialLength) is NaN or infinite: a whole number of sampling "
     "units is expected.\n"},
    {ConversionCode::kTrialLengthOutOfRange,
     "Argument 2 (TrialLength) is outside the 32-bit integer range.\n"},
    {ConversionCode::kTrialListNotCell,
     "Argument 3 (TrialList) is not a cell array: a cell array of vectors of "
     "time stamps is expected.\n"},
    {ConversionCode::kTrialListNotVector,
     "Argument 3 (TrialList) is not a vector: lay the trials out as one row "
     "or one column.\n"},
    {ConversionCode::kTrialListTooLong,
     "Argument 3 (TrialList) holds more than 2147483647 trials.\n"},
    {ConversionCode::kTrialNotNumeric, VANTOREL_TRIAL ", is not numeric: %s.\n"},
    {ConversionCode::kTrialComplex, VANTOREL_TRIAL ", is complex: %s.\n"},
    {ConversionCode::kTrialSparse, VANTOREL_TRIAL ", is sparse: %s.\n"},
    {ConversionCode::kTrialNotVector, VANTOREL_TRIAL ", is a matrix: %s.\n"},
    {ConversionCode::kTrialTooLong,
     VANTOREL_TRIAL ", holds more than 2147483647 time stamps.\n"},
    {ConversionCode::kTimeStampNotFinite,
     VANTOREL_TRIAL ": time stamp %zu is NaN or infinite.\n"},
    {ConversionCode::kTimeStampOutOfRange,
     VANTOREL_TRIAL ": time stamp %zu is outside the 32-bit integer range "
     "(time stamps count sampling units from the start of their trial).\n"},
    {ConversionCode::kOutOfMemory,
     "Not enough memory to convert argument 3 (TrialList).\n"},
};
#undef VANTOREL_TRIAL

const char* conversionMessage(const ConversionResult& result, char* buffer,
                              std::size_t capacity) {
  if (capacity == 0) return buffer;
  buffer[0] = '\0';
  // The enumerator's value is printed as the argument's position, so the values of Argument have
  // to follow the order of the call.
  if (scalarMessage(result.code, static_cast<int>(result.argument),
                    argumentName(result.argument), buffer, capacity)[0] != '\0')
    return buffer;
  for (const RefusalText& text : kRefusalTexts) {
    if (text.code != result.code) continue;
    // The trial refusals that name the class or shape take the expected
    // form as their second value; the others take the time stamp.
    const bool namesForm = result.code == ConversionCode::kTrialNotNumeric ||
                           result.code == ConversionCode::kTrialComplex ||
                           result.code == ConversionCode::kTrialSparse ||
                           result.code == ConversionCode::kTrialNotVector;
    // kTrialComplex for trial 2 reads "trial 2, is complex: a real vector of time stamps is
    // expected"; kTimeStampNotFinite for trial 2, stamp 5 reads "trial 2: time stamp 5 is NaN or
    // infinite".
    if (namesForm)
      std::snprintf(buffer, capacity, text.format, result.trial,
                    kVectorExpected);
    else
      std::snprintf(buffer, capacity, text.format, result.trial,
                    result.timeStamp);
    break;
  }
  // A code without a text, such as kConverted or kEmptyTrialList, gets here with the buffer still
  // empty.
  return buffer;
}

}  // namespace vantorel
