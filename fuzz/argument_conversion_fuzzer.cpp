// Fuzzes convertArguments, the host adapter's check and conversion of the
// five call arguments, on arbitrary array views, and compares its answer
// with an independent reading of the same views: the argument, trial and
// time stamp refused first (the refusal code among the reasons that apply),
// or, on success, the converted scalars and every trial's time stamps.
// The refusal message, a short message buffer, a second conversion into the
// same arguments and the caller's arrays left untouched are checked too.
//
// Input layout (fuzz_input.h reads it; missing bytes read as 0):
//   byte  capacity of a second, short message buffer (0..255)
//   five views, in argument order, each:
//   byte  tag: bits 0-3 the class (0-9 the numeric classes in the order of
//         ValueClass, 10 logical, 11 char, 12 cell, 13 struct, 14 other,
//         15 an absent array); bit 4 complex (numeric classes), bit 5
//         sparse (numeric and logical); bit 6 the dims follow (else 1x1 for
//         a scalar argument, 1xN with N a byte for the list, a trial or a
//         cell inside the list); bit 7 withheld: an empty array gets a null
//         pointer, a complex or sparse array no values, and a cell array
//         other than the list no elements, as the MEX adapter hands them
//   dims  a byte, 2 + (bits 0-1) dimensions, then each: a byte, below 128
//         its low 4 bits; below 192 a u16 follows; below 248 an entry of
//         kLargeDims; else a raw 64-bit extent
//   values, for a numeric array whose values are handed over: a byte, bits
//         0-1 the fill (0 and 3: the raw bit patterns of the class's C type;
//         1: a byte per value picks an entry of the class's edge values;
//         2: an i32 base, then per value an i8 step, plus a byte of fraction
//         for double and single), bits 2-4 the misalignment of the data
//         (0..7 bytes); then the values
//   elements, for a cell array that gets them (the list always, another
//         cell array unless withheld, and none two levels below the
//         argument): one view each, in linear order; the list's are trials
//   then, for a message check of a made-up result: a byte, the code; a
//         byte, the argument (for a code of one argument, that argument);
//         a u32 and a byte, the trial (shifted by 32 when bit 5 of the byte
//         is set); the same for the time stamp
//
// The data pointer of a numeric array with elements always points at
// product(dims) values of the class's C type, each array in an allocation of
// its own and exactly that size; the cell vector of the list holds
// product(dims) elements. An array that needs its elements stored has its
// dims cut so that the whole input holds at most kMaxElements values and
// cells; arrays whose elements are not handed over keep any dims, huge ones
// included.
#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "fuzz_input.h"
#include "mex/argument_conversion.h"

namespace {

using vantorel::Argument;
using vantorel::ArrayView;
using vantorel::CallArguments;
using vantorel::ConversionCode;
using vantorel::ConversionResult;
using vantorel::ValueClass;
using vantorel::isNumericClass;
using vantorel::fuzz::FuzzInput;

// Values and cells of one input, all arrays together.
constexpr std::size_t kMaxElements = 4096;

const ValueClass kClasses[] = {
    ValueClass::kDouble, ValueClass::kSingle,  ValueClass::kInt8,
    ValueClass::kUint8,  ValueClass::kInt16,   ValueClass::kUint16,
    ValueClass::kInt32,  ValueClass::kUint32,  ValueClass::kInt64,
    ValueClass::kUint64, ValueClass::kLogical, ValueClass::kChar,
    ValueClass::kCell,   ValueClass::kStruct,  ValueClass::kOther,
};

constexpr std::size_t kSizeMax = std::numeric_limits<std::size_t>::max();
const std::size_t kLargeDims[] = {
    0,
    1,
    2,
    static_cast<std::size_t>(INT_MAX),
    static_cast<std::size_t>(INT_MAX) + 1,
    std::size_t{1} << 32,
    kSizeMax,
    kSizeMax / 2 + 1,
};

const double kDoubleEdges[] = {
    0.0,
    -0.0,
    0.5,
    -0.5,
    std::nextafter(1.0, 0.0),
    -std::nextafter(1.0, 0.0),
    1.0,
    -1.0,
    12.9,
    -3.7,
    1000.1,
    2147483647.0,
    std::nextafter(2147483648.0, 0.0),
    2147483648.0,
    std::nextafter(2147483648.0, 3e9),
    -2147483648.0,
    std::nextafter(-2147483649.0, 0.0),
    -2147483649.0,
    4294967296.0,
    9007199254740993.0,  // 2^53 + 1: rounds to 2^53
    1e300,
    -1e300,
    DBL_MAX,
    -DBL_MAX,
    DBL_MIN,
    DBL_TRUE_MIN,
    -DBL_TRUE_MIN,
    static_cast<double>(FLT_MAX),
    0x1.fffffefffffffp+127,  // above the largest float, below the midpoint
    0x1.ffffffp+127,         // the midpoint to 2^128: rounds to infinity
    std::numeric_limits<double>::infinity(),
    -std::numeric_limits<double>::infinity(),
    std::numeric_limits<double>::quiet_NaN(),
    -std::numeric_limits<double>::quiet_NaN(),
    std::numeric_limits<double>::signaling_NaN(),
};

const float kFloatEdges[] = {
    0.0f,
    -0.0f,
    0.5f,
    -0.5f,
    std::nextafter(1.0f, 0.0f),
    1.0f,
    -1.0f,
    12.9f,
    -3.7f,
    1000.1f,
    std::nextafter(2147483648.0f, 0.0f),  // 2^31 - 128
    2147483648.0f,
    -2147483648.0f,
    std::nextafter(-2147483648.0f, -3e9f),  // -2^31 - 256
    16777217.0f,
    FLT_MAX,
    -FLT_MAX,
    FLT_MIN,
    FLT_TRUE_MIN,
    -FLT_TRUE_MIN,
    std::numeric_limits<float>::infinity(),
    -std::numeric_limits<float>::infinity(),
    std::numeric_limits<float>::quiet_NaN(),
    -std::numeric_limits<float>::quiet_NaN(),
};

// Stored into a narrower class as their low bytes (two's complement).
const std::int64_t kIntegerEdges[] = {
    0,
    1,
    -1,
    2,
    12,
    -3,
    127,
    -128,
    128,
    255,
    256,
    32767,
    -32768,
    65535,
    65536,
    INT_MAX,
    INT_MIN,
    static_cast<std::int64_t>(INT_MAX) + 1,
    static_cast<std::int64_t>(INT_MIN) - 1,
    4294967295,
    4294967296,
    9007199254740993,
    INT64_MAX,
    INT64_MIN,
    -1024,  // as uint64: 2^64 - 1024
};

template <typename T, std::size_t N>
T pick(const T (&table)[N], std::uint8_t byte) {
  return table[byte % N];
}

std::size_t valueSize(ValueClass c) {
  switch (c) {
    case ValueClass::kDouble:
    case ValueClass::kInt64:
    case ValueClass::kUint64:
      return 8;
    case ValueClass::kSingle:
    case ValueClass::kInt32:
    case ValueClass::kUint32:
      return 4;
    case ValueClass::kInt16:
    case ValueClass::kUint16:
      return 2;
    default:
      return 1;
  }
}

// The product of the dims, saturating; 1 for no dims at all.
std::size_t productOf(const std::vector<std::size_t>& dims) {
  std::size_t n = 1;
  for (std::size_t d : dims) {
    if (d == 0) return 0;
    if (__builtin_mul_overflow(n, d, &n)) n = kSizeMax;
  }
  return n;
}

// Cuts the dims so that their product stays within budget.
void fitDims(std::vector<std::size_t>& dims, std::size_t budget) {
  if (productOf(dims) <= budget) return;
  std::size_t left = budget;
  for (std::size_t& d : dims) {
    d = std::min(d, left);
    left = d == 0 ? 0 : left / d;
  }
}


// The value arrays the views borrow, each in an allocation of its own, with
// a copy of what was handed over.
class Storage {
 public:
  std::size_t elementsLeft = kMaxElements;

  unsigned char* allocate(std::size_t misalignment, std::size_t bytes) {
    Buffer buffer;
    buffer.memory.reset(new unsigned char[misalignment + bytes]);
    std::memset(buffer.memory.get(), 0xa5, misalignment);
    buffer.data = buffer.memory.get() + misalignment;
    buffer.bytes = bytes;
    buffers_.push_back(std::move(buffer));
    return buffers_.back().data;
  }
  // Remembers the values as filled in.
  void seal() {
    for (Buffer& b : buffers_) b.original.assign(b.data, b.data + b.bytes);
  }
  bool unchanged() const {
    for (const Buffer& b : buffers_)
      if (b.bytes != 0 && std::memcmp(b.data, b.original.data(), b.bytes) != 0)
        return false;
    return true;
  }

 private:
  struct Buffer {
    std::unique_ptr<unsigned char[]> memory;
    unsigned char* data = nullptr;
    std::size_t bytes = 0;
    std::vector<unsigned char> original;
  };
  std::vector<Buffer> buffers_;
};

template <typename T>
void store(unsigned char* data, std::size_t i, T value) {
  std::memcpy(data + i * sizeof(T), &value, sizeof(T));
}

// An integer, stored as class c by its low bytes.
void storeInteger(ValueClass c, unsigned char* data, std::size_t i,
                  std::int64_t value) {
  const std::uint64_t bits = static_cast<std::uint64_t>(value);
  switch (c) {
    case ValueClass::kInt8:
      store(data, i, static_cast<std::int8_t>(static_cast<std::uint8_t>(bits)));
      break;
    case ValueClass::kUint8:
      store(data, i, static_cast<std::uint8_t>(bits));
      break;
    case ValueClass::kInt16:
      store(data, i, static_cast<std::int16_t>(static_cast<std::uint16_t>(bits)));
      break;
    case ValueClass::kUint16:
      store(data, i, static_cast<std::uint16_t>(bits));
      break;
    case ValueClass::kInt32:
      store(data, i, static_cast<std::int32_t>(static_cast<std::uint32_t>(bits)));
      break;
    case ValueClass::kUint32:
      store(data, i, static_cast<std::uint32_t>(bits));
      break;
    case ValueClass::kInt64:
      store(data, i, value);
      break;
    default:
      store(data, i, bits);
      break;
  }
}

void fillValues(FuzzInput& in, int fill, ValueClass c, unsigned char* data,
                std::size_t n) {
  const bool isFloat = c == ValueClass::kDouble || c == ValueClass::kSingle;
  std::int64_t walk = fill == 2 ? in.i32() : 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (fill == 1) {
      if (c == ValueClass::kDouble)
        store(data, i, pick(kDoubleEdges, in.byte()));
      else if (c == ValueClass::kSingle)
        store(data, i, pick(kFloatEdges, in.byte()));
      else
        storeInteger(c, data, i, pick(kIntegerEdges, in.byte()));
    } else if (fill == 2) {
      walk += static_cast<std::int8_t>(in.byte());
      if (!isFloat) {
        storeInteger(c, data, i, walk);
        continue;
      }
      // A fraction in (-1, 1), so that truncation has work on both sides of 0.
      const double value =
          static_cast<double>(walk) + (static_cast<int>(in.byte()) - 128) / 128.0;
      if (c == ValueClass::kDouble)
        store(data, i, value);
      else
        store(data, i, static_cast<float>(value));  // |value| < 2^32
    } else {
      const std::size_t size = valueSize(c);
      for (std::size_t b = 0; b < size; ++b) data[i * size + b] = in.byte();
    }
  }
}

std::size_t readExtent(FuzzInput& in) {
  const std::uint8_t b = in.byte();
  if (b < 128) return b & 15;
  if (b < 192) return in.u16();
  if (b < 248) return pick(kLargeDims, b);
  const std::uint64_t low = in.u32();
  const std::uint64_t high = in.u32();
  return static_cast<std::size_t>(low | (high << 32));
}

enum class Role { kScalar, kList, kTrial, kInner };

ArrayView decodeView(FuzzInput& in, Storage& storage, Role role, int depth) {
  ArrayView v;
  const std::uint8_t tag = in.byte();
  const int classIndex = tag & 15;
  if (classIndex == 15) {  // what the MEX adapter makes of a null element
    v.present = false;
    return v;
  }
  v.valueClass = kClasses[classIndex];
  const bool numeric = isNumericClass(v.valueClass);
  v.isComplex = (tag & 16) != 0 && numeric;
  v.isSparse = (tag & 32) != 0 && (numeric || v.valueClass == ValueClass::kLogical);
  const bool withheld = (tag & 128) != 0;
  if ((tag & 64) != 0) {
    const int dimCount = 2 + (in.byte() & 3);
    for (int d = 0; d < dimCount; ++d) v.dims.push_back(readExtent(in));
  } else if (role == Role::kScalar) {
    v.dims = {1, 1};
  } else {
    v.dims = {1, in.byte()};
  }

  const bool isCell = v.valueClass == ValueClass::kCell;
  const bool storesElements =
      isCell ? role == Role::kList || (!withheld && depth < 2)
             : numeric && !(withheld && (v.isComplex || v.isSparse));
  if (!storesElements) return v;
  fitDims(v.dims, storage.elementsLeft);
  const std::size_t n = productOf(v.dims);
  storage.elementsLeft -= n;

  if (isCell) {
    const Role inner = role == Role::kList ? Role::kTrial : Role::kInner;
    v.cells.reserve(n);
    for (std::size_t i = 0; i < n; ++i)
      v.cells.push_back(decodeView(in, storage, inner, depth + 1));
    return v;
  }
  if (n == 0) {
    // A null pointer, or one to an allocation of no bytes.
    if (!withheld) v.data = storage.allocate(0, 0);
    return v;
  }
  const std::uint8_t fill = in.byte();
  unsigned char* data =
      storage.allocate((fill >> 2) & 7, n * valueSize(v.valueClass));
  fillValues(in, fill & 3, v.valueClass, data, n);
  v.data = data;
  return v;
}

// --- The independent reading ------------------------------------------------

template <typename T>
T load(const ArrayView& v, std::size_t i) {
  T value;
  std::memcpy(&value, static_cast<const unsigned char*>(v.data) + i * sizeof(T),
              sizeof(T));
  return value;
}

enum class Fit { kInt, kNotFinite, kOutOfRange };

Fit signedFit(std::int64_t value, int& out) {
  if (value < INT_MIN || value > INT_MAX) return Fit::kOutOfRange;
  out = static_cast<int>(value);
  return Fit::kInt;
}

Fit unsignedFit(std::uint64_t value, int& out) {
  if (value > static_cast<std::uint64_t>(INT_MAX)) return Fit::kOutOfRange;
  out = static_cast<int>(value);
  return Fit::kInt;
}

Fit floatingFit(long double value, int& out) {
  if (std::isnan(value) || std::isinf(value)) return Fit::kNotFinite;
  const long double t = std::trunc(value);
  if (t < -2147483648.0L || t > 2147483647.0L) return Fit::kOutOfRange;
  out = static_cast<int>(t);
  return Fit::kInt;
}

// Value i truncated toward zero into an int, when it is finite and fits:
// exact integer logic for the integer classes.
Fit truncated(const ArrayView& v, std::size_t i, int& out) {
  switch (v.valueClass) {
    case ValueClass::kDouble: return floatingFit(load<double>(v, i), out);
    case ValueClass::kSingle: return floatingFit(load<float>(v, i), out);
    case ValueClass::kInt8: return signedFit(load<std::int8_t>(v, i), out);
    case ValueClass::kUint8: return unsignedFit(load<std::uint8_t>(v, i), out);
    case ValueClass::kInt16: return signedFit(load<std::int16_t>(v, i), out);
    case ValueClass::kUint16: return unsignedFit(load<std::uint16_t>(v, i), out);
    case ValueClass::kInt32: return signedFit(load<std::int32_t>(v, i), out);
    case ValueClass::kUint32: return unsignedFit(load<std::uint32_t>(v, i), out);
    case ValueClass::kInt64: return signedFit(load<std::int64_t>(v, i), out);
    default: return unsignedFit(load<std::uint64_t>(v, i), out);
  }
}

// The scalar's value taken as a double.
double asDouble(const ArrayView& v) {
  switch (v.valueClass) {
    case ValueClass::kDouble: return load<double>(v, 0);
    case ValueClass::kSingle: return load<float>(v, 0);
    case ValueClass::kInt8: return load<std::int8_t>(v, 0);
    case ValueClass::kUint8: return load<std::uint8_t>(v, 0);
    case ValueClass::kInt16: return load<std::int16_t>(v, 0);
    case ValueClass::kUint16: return load<std::uint16_t>(v, 0);
    case ValueClass::kInt32: return load<std::int32_t>(v, 0);
    case ValueClass::kUint32: return load<std::uint32_t>(v, 0);
    case ValueClass::kInt64: return static_cast<double>(load<std::int64_t>(v, 0));
    default: return static_cast<double>(load<std::uint64_t>(v, 0));
  }
}

// True when f is the float nearest to x, ties to the even neighbour, with
// the values from halfway between FLT_MAX and 2^128 on going to infinity.
// Checked against the midpoints to both neighbours, which long double holds
// exactly.
bool isNearestFloat(double x, float f) {
  if (std::isnan(x)) return std::isnan(f);
  if (std::isnan(f) || std::signbit(x) != std::signbit(f)) return false;
  const long double a = std::fabs(static_cast<long double>(x));
  const float g = std::fabs(f);
  std::uint32_t bits;
  std::memcpy(&bits, &g, sizeof bits);
  const bool even = (bits & 1) == 0;
  const long double beyond = std::ldexp(1.0L, 128);  // the step past FLT_MAX
  if (std::isinf(g)) {
    const long double low = (static_cast<long double>(FLT_MAX) + beyond) / 2;
    return a >= low;  // FLT_MAX is odd: the tie goes to infinity
  }
  const long double here = g;
  const long double above =
      g == FLT_MAX ? beyond : std::nextafter(g, std::numeric_limits<float>::infinity());
  const long double high = (here + above) / 2;
  const bool belowHigh = a < high || (a == high && even);
  if (g == 0.0f) return belowHigh;
  const long double low = (std::nextafter(g, 0.0f) + here) / 2;
  const bool aboveLow = a > low || (a == low && even);
  return belowHigh && aboveLow;
}

unsigned bit(ConversionCode code) { return 1u << static_cast<unsigned>(code); }

// What the conversion has to answer.
struct Expected {
  unsigned codes = 0;  // the codes that may be given, one bit each
  Argument argument = Argument::kSamplingFrequency;
  std::size_t trial = 0;
  std::size_t timeStamp = 0;
  int trialLength = 0;
  std::vector<std::vector<int>> trials;  // truncated, in element order
};

bool isVector(const ArrayView& v) {
  int above = 0;
  for (std::size_t d : v.dims) above += d > 1 ? 1 : 0;
  return above <= 1;
}

// The reasons a scalar argument is refused; none for a usable scalar.
unsigned scalarReasons(const ArrayView& v) {
  if (!v.present) return bit(ConversionCode::kScalarNotNumeric);
  unsigned reasons = 0;
  if (!isNumericClass(v.valueClass)) reasons |= bit(ConversionCode::kScalarNotNumeric);
  if (v.isComplex) reasons |= bit(ConversionCode::kScalarComplex);
  if (v.isSparse) reasons |= bit(ConversionCode::kScalarSparse);
  const std::size_t n = productOf(v.dims);
  if (n == 0) reasons |= bit(ConversionCode::kScalarEmpty);
  if (n > 1) reasons |= bit(ConversionCode::kScalarNotScalar);
  return reasons;
}

// The reasons a trial is refused for its form, before any value is read.
unsigned trialReasons(const ArrayView& v) {
  if (!v.present) return 0;
  unsigned reasons = 0;
  const std::size_t n = productOf(v.dims);
  if (!isNumericClass(v.valueClass)) reasons |= bit(ConversionCode::kTrialNotNumeric);
  if (v.isComplex) reasons |= bit(ConversionCode::kTrialComplex);
  if (v.isSparse) reasons |= bit(ConversionCode::kTrialSparse);
  if (n > 0 && !isVector(v)) reasons |= bit(ConversionCode::kTrialNotVector);
  if (n > static_cast<std::size_t>(INT_MAX)) reasons |= bit(ConversionCode::kTrialTooLong);
  return reasons;
}

Expected refusal(unsigned codes, Argument argument, std::size_t trial = 0,
                 std::size_t timeStamp = 0) {
  Expected e;
  e.codes = codes;
  e.argument = argument;
  e.trial = trial;
  e.timeStamp = timeStamp;
  return e;
}

Expected expect(const ArrayView (&args)[5]) {
  if (unsigned r = scalarReasons(args[0])) return refusal(r, Argument::kSamplingFrequency);
  // A rate whose nearest float is positive and finite: above half the
  // smallest subnormal (2^-150 itself ties to 0) and below the rounding
  // point to infinity.
  const double rate = asDouble(args[0]);
  if (!(rate > 0x1p-150 && rate < 0x1.ffffffp+127))
    return refusal(bit(ConversionCode::kSamplingFrequencyNotUsable),
                   Argument::kSamplingFrequency);
  if (unsigned r = scalarReasons(args[1])) return refusal(r, Argument::kTrialLength);
  Expected e;
  switch (truncated(args[1], 0, e.trialLength)) {
    case Fit::kNotFinite:
      return refusal(bit(ConversionCode::kTrialLengthNotFinite), Argument::kTrialLength);
    case Fit::kOutOfRange:
      return refusal(bit(ConversionCode::kTrialLengthOutOfRange), Argument::kTrialLength);
    case Fit::kInt:
      break;
  }

  const ArrayView& list = args[2];
  if (!list.present || list.valueClass != ValueClass::kCell)
    return refusal(bit(ConversionCode::kTrialListNotCell), Argument::kTrialList);
  const std::size_t count = productOf(list.dims);
  if (count == 0) return refusal(bit(ConversionCode::kEmptyTrialList), Argument::kTrialList);
  if (!isVector(list))
    return refusal(bit(ConversionCode::kTrialListNotVector), Argument::kTrialList);
  FUZZ_CHECK(list.cells.size() == count);  // the decoder keeps to the contract
  for (std::size_t i = 0; i < count; ++i) {
    const ArrayView& trial = list.cells[i];
    if (unsigned r = trialReasons(trial)) return refusal(r, Argument::kTrialList, i + 1);
    std::vector<int> stamps;
    const std::size_t n = trial.present ? productOf(trial.dims) : 0;
    for (std::size_t j = 0; j < n; ++j) {
      int stamp = 0;
      switch (truncated(trial, j, stamp)) {
        case Fit::kNotFinite:
          return refusal(bit(ConversionCode::kTimeStampNotFinite), Argument::kTrialList,
                         i + 1, j + 1);
        case Fit::kOutOfRange:
          return refusal(bit(ConversionCode::kTimeStampOutOfRange), Argument::kTrialList,
                         i + 1, j + 1);
        case Fit::kInt:
          stamps.push_back(stamp);
          break;
      }
    }
    e.trials.push_back(std::move(stamps));
  }

  if (unsigned r = scalarReasons(args[3])) return refusal(r, Argument::kFmin);
  if (unsigned r = scalarReasons(args[4])) return refusal(r, Argument::kFmax);
  e.codes = bit(ConversionCode::kConverted);
  return e;
}

// --- Checks -------------------------------------------------------------------

bool isTrialCode(ConversionCode c) {
  return c == ConversionCode::kTrialNotNumeric || c == ConversionCode::kTrialComplex ||
         c == ConversionCode::kTrialSparse || c == ConversionCode::kTrialNotVector ||
         c == ConversionCode::kTrialTooLong || c == ConversionCode::kTimeStampNotFinite ||
         c == ConversionCode::kTimeStampOutOfRange;
}

bool isTimeStampCode(ConversionCode c) {
  return c == ConversionCode::kTimeStampNotFinite || c == ConversionCode::kTimeStampOutOfRange;
}

void checkConverted(const ArrayView (&args)[5], const Expected& e, const CallArguments& out) {
  FUZZ_CHECK(isNearestFloat(asDouble(args[0]), out.samplingFrequency));
  FUZZ_CHECK(out.trialLength == e.trialLength);
  FUZZ_CHECK(isNearestFloat(asDouble(args[3]), out.Fmin));
  FUZZ_CHECK(isNearestFloat(asDouble(args[4]), out.Fmax));

  FUZZ_CHECK(out.trials.count() >= 0 &&
             static_cast<std::size_t>(out.trials.count()) == e.trials.size());
  for (std::size_t i = 0; i < e.trials.size(); ++i) {
    std::vector<int> expected = e.trials[i];
    const int* train = out.trials.trains()[i];
    const int count = out.trials.counts()[i];
    FUZZ_CHECK(count >= 0 && static_cast<std::size_t>(count) == expected.size());
    if (count == 0) {
      FUZZ_CHECK(train == nullptr);
      continue;
    }
    FUZZ_CHECK(train != nullptr);
    for (int j = 1; j < count; ++j) FUZZ_CHECK(train[j - 1] <= train[j]);
    // In time order, the same values: the same multiset of truncations.
    std::sort(expected.begin(), expected.end());
    FUZZ_CHECK(std::equal(expected.begin(), expected.end(), train));
  }
}

void checkMessage(const ConversionResult& r, std::size_t capacity) {
  char line[512];
  FUZZ_CHECK(vantorel::conversionMessage(r, line, sizeof line) == line);
  const std::size_t length = std::strlen(line);
  if (r.code == ConversionCode::kConverted || r.code == ConversionCode::kEmptyTrialList) {
    FUZZ_CHECK(length == 0);
  } else {
    // One line, naming the argument, and the trial and time stamp at fault.
    FUZZ_CHECK(length > 1 && length < sizeof line - 1);
    FUZZ_CHECK(std::memchr(line, '\n', length) == line + length - 1);
    char name[64];
    std::snprintf(name, sizeof name, "rgument %d (", static_cast<int>(r.argument));
    FUZZ_CHECK(std::strstr(line, name) != nullptr);
    if (isTrialCode(r.code)) {
      std::snprintf(name, sizeof name, ", trial %zu", r.trial);
      FUZZ_CHECK(std::strstr(line, name) != nullptr);
    }
    if (isTimeStampCode(r.code)) {
      std::snprintf(name, sizeof name, "time stamp %zu ", r.timeStamp);
      FUZZ_CHECK(std::strstr(line, name) != nullptr);
    }
  }
  // A short buffer gets the same text, cut, and nothing past its end (an
  // allocation of exactly that size; of no bytes for capacity 0).
  std::unique_ptr<char[]> shortBuffer(new char[capacity]);
  FUZZ_CHECK(vantorel::conversionMessage(r, shortBuffer.get(), capacity) ==
             shortBuffer.get());
  if (capacity > 0) {
    const std::size_t kept = std::strlen(shortBuffer.get());
    FUZZ_CHECK(kept == std::min(length, capacity - 1));
    FUZZ_CHECK(std::memcmp(shortBuffer.get(), line, kept) == 0);
  }
}

bool sameTrials(const CallArguments& a, const CallArguments& b) {
  if (a.trials.count() != b.trials.count()) return false;
  for (int i = 0; i < a.trials.count(); ++i) {
    const int n = a.trials.counts()[i];
    if (n != b.trials.counts()[i]) return false;
    if (n > 0 && !std::equal(a.trials.trains()[i], a.trials.trains()[i] + n,
                             b.trials.trains()[i]))
      return false;
  }
  return true;
}

void checkElementCounts(const ArrayView& v, int depth) {
  if (!v.present) return;
  FUZZ_CHECK(vantorel::elementCount(v) == productOf(v.dims));
  if (depth == 0)
    for (const ArrayView& element : v.cells) checkElementCounts(element, depth + 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput in(data, size);
  const std::size_t capacity = in.byte();
  Storage storage;
  ArrayView args[5];
  for (int a = 0; a < 5; ++a)
    args[a] = decodeView(in, storage, a == 2 ? Role::kList : Role::kScalar, 0);
  storage.seal();
  for (const ArrayView& v : args) checkElementCounts(v, 0);

  const Expected expected = expect(args);
  CallArguments out;
  const ConversionResult r = vantorel::convertArguments(args, out);

  const unsigned code = static_cast<unsigned>(r.code);
  FUZZ_CHECK(code <= static_cast<unsigned>(ConversionCode::kOutOfMemory));
  FUZZ_CHECK((expected.codes & bit(r.code)) != 0);
  if (r.code == ConversionCode::kConverted) {
    FUZZ_CHECK(r.trial == 0 && r.timeStamp == 0);
    checkConverted(args, expected, out);
  } else {
    FUZZ_CHECK(r.argument == expected.argument);
    FUZZ_CHECK(r.trial == expected.trial);
    FUZZ_CHECK(r.timeStamp == expected.timeStamp);
    // Indices in range: the trial within the list, the stamp within the trial.
    FUZZ_CHECK(static_cast<int>(r.argument) >= 1 && static_cast<int>(r.argument) <= 5);
    FUZZ_CHECK((r.trial != 0) == isTrialCode(r.code));
    FUZZ_CHECK((r.timeStamp != 0) == isTimeStampCode(r.code));
    if (r.trial != 0) {
      FUZZ_CHECK(r.argument == Argument::kTrialList && r.trial <= args[2].cells.size());
      const ArrayView& trial = args[2].cells[r.trial - 1];
      FUZZ_CHECK(r.timeStamp <= productOf(trial.dims));
    }
    FUZZ_CHECK(out.trials.count() == 0);  // released on every refusal
  }
  checkMessage(r, capacity);
  FUZZ_CHECK(storage.unchanged());

  // The message of any result, with any trial and time stamp: the refusals
  // that no small input reaches, and numbers of any length.
  ConversionResult any;
  any.code = static_cast<ConversionCode>(
      in.byte() % (static_cast<unsigned>(ConversionCode::kOutOfMemory) + 1));
  // The argument that goes with the code, as a real result has it.
  any.argument = static_cast<Argument>(1 + in.byte() % 5);
  if (any.code == ConversionCode::kSamplingFrequencyNotUsable)
    any.argument = Argument::kSamplingFrequency;
  else if (any.code == ConversionCode::kTrialLengthNotFinite ||
           any.code == ConversionCode::kTrialLengthOutOfRange)
    any.argument = Argument::kTrialLength;
  else if (any.code >= ConversionCode::kTrialListNotCell || any.code == ConversionCode::kEmptyTrialList)
    any.argument = Argument::kTrialList;
  any.trial = static_cast<std::size_t>(in.u32()) << (in.byte() & 32);
  any.timeStamp = static_cast<std::size_t>(in.u32()) << (in.byte() & 32);
  checkMessage(any, capacity);

  // Converting again into the same arguments replaces what they hold.
  const ConversionResult again = vantorel::convertArguments(args, out);
  FUZZ_CHECK(again.code == r.code && again.argument == r.argument &&
             again.trial == r.trial && again.timeStamp == r.timeStamp);
  CallArguments fresh;
  vantorel::convertArguments(args, fresh);
  FUZZ_CHECK(sameTrials(out, fresh));
  return 0;
}
