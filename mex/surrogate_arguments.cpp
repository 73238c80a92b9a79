#include "mex/surrogate_arguments.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace vantorel {

namespace {

SurrogateConversion refuse(SurrogateCode code, SurrogateArgument argument,
                           ConversionCode scalarCode = ConversionCode::kConverted) {
  SurrogateConversion result;
  result.code = code;
  result.argument = argument;
  result.scalarCode = scalarCode;
  return result;
}

bool isWhole(double value) {
  return std::isfinite(value) && value == std::trunc(value);
}

// A whole number in [1, largest] (largest below 2^31), never cast from
// outside it. Returns kConverted or the refusal for that argument.
SurrogateConversion readCount(const ArrayView& view,
                              SurrogateArgument argument, double largest,
                              SurrogateCode notWhole, SurrogateCode outOfRange,
                              int& out) {
  double value = 0.0;
  const ConversionCode scalar = readScalar(view, value);
  if (scalar != ConversionCode::kConverted)
    return refuse(SurrogateCode::kScalar, argument, scalar);
  if (!isWhole(value)) return refuse(notWhole, argument);
  if (!(value >= 1.0 && value <= largest)) return refuse(outOfRange, argument);
  out = static_cast<int>(value);
  return SurrogateConversion{};
}

template <typename T>
T readRaw(const void* data) {
  T value;
  std::memcpy(&value, data, sizeof(T));
  return value;
}

SurrogateConversion readSeed(const ArrayView& view, std::uint64_t& out) {
  double value = 0.0;
  const ConversionCode scalar = readScalar(view, value);
  if (scalar != ConversionCode::kConverted)
    return refuse(SurrogateCode::kScalar, SurrogateArgument::kSeed, scalar);
  // The 64-bit classes hold values that a double does not: read them as
  // they are. Every narrower class is exact as a double.
  if (view.valueClass == ValueClass::kUint64) {
    out = readRaw<std::uint64_t>(view.data);
    return SurrogateConversion{};
  }
  if (view.valueClass == ValueClass::kInt64) {
    const std::int64_t signedValue = readRaw<std::int64_t>(view.data);
    if (signedValue < 0)
      return refuse(SurrogateCode::kSeedNegative, SurrogateArgument::kSeed);
    out = static_cast<std::uint64_t>(signedValue);
    return SurrogateConversion{};
  }
  if (!isWhole(value))
    return refuse(SurrogateCode::kSeedNotWhole, SurrogateArgument::kSeed);
  if (value < 0.0)
    return refuse(SurrogateCode::kSeedNegative, SurrogateArgument::kSeed);
  if (value > kMaxFloatingSeed)
    return refuse(SurrogateCode::kSeedTooLarge, SurrogateArgument::kSeed);
  out = static_cast<std::uint64_t>(value);
  return SurrogateConversion{};
}

SurrogateConversion readKind(const ArrayView& view, const char* text,
                             SurrogateKind& out) {
  if (!view.present || view.valueClass != ValueClass::kChar ||
      !isVectorShape(view))
    return refuse(SurrogateCode::kKindNotText, SurrogateArgument::kKind);
  if (text == nullptr || parseSurrogateKind(text, out) != kSuccess)
    return refuse(SurrogateCode::kKindUnknown, SurrogateArgument::kKind);
  return SurrogateConversion{};
}

}  // namespace

SurrogateConversion convertSurrogateArguments(const ArrayView* arguments,
                                              std::size_t count,
                                              const char* kindText,
                                              SurrogateArguments& out) {
  SurrogateArguments converted;
  SurrogateConversion result = readCount(
      arguments[0], SurrogateArgument::kSurrogateCount, kMaxSurrogateCount,
      SurrogateCode::kCountNotWhole, SurrogateCode::kCountOutOfRange,
      converted.surrogateCount);
  if (result.code != SurrogateCode::kConverted) return result;

  result = readSeed(arguments[1], converted.seed);
  if (result.code != SurrogateCode::kConverted) return result;

  if (count >= 3) {
    result = readKind(arguments[2], kindText, converted.kind);
    if (result.code != SurrogateCode::kConverted) return result;
  }
  const bool jitterKind = converted.kind == SurrogateKind::kJitter;
  if (jitterKind && count < 4)
    return refuse(SurrogateCode::kJitterMissing, SurrogateArgument::kJitter);
  if (!jitterKind && count >= 4)
    return refuse(SurrogateCode::kJitterUnused, SurrogateArgument::kJitter);
  if (jitterKind) {
    result = readCount(arguments[3], SurrogateArgument::kJitter, INT_MAX,
                       SurrogateCode::kJitterNotWhole,
                       SurrogateCode::kJitterOutOfRange, converted.jitter);
    if (result.code != SurrogateCode::kConverted) return result;
  }
  out = converted;
  return SurrogateConversion{};
}

const char* surrogateArgumentMessage(const SurrogateConversion& result,
                                     char* buffer, std::size_t capacity) {
  if (capacity == 0) return buffer;
  buffer[0] = '\0';
  const char* countExpected =
      "a number of surrogates from 1 to 1000000 is expected";
  const char* seedExpected =
      "a whole number from 0 to 2^53 - 1, or any uint64 value, is expected";
  const char* jitterExpected =
      "a whole number of sampling units from 1 to 2147483647 is expected";
  switch (result.code) {
    case SurrogateCode::kConverted:
      break;
    case SurrogateCode::kScalar: {
      const char* name = "K";
      if (result.argument == SurrogateArgument::kSeed) name = "seed";
      if (result.argument == SurrogateArgument::kJitter) name = "J";
      scalarMessage(result.scalarCode, static_cast<int>(result.argument), name,
                    buffer, capacity);
      break;
    }
    case SurrogateCode::kCountNotWhole:
      std::snprintf(buffer, capacity,
                    "Argument 6 (K) is not a whole number: %s.\n",
                    countExpected);
      break;
    case SurrogateCode::kCountOutOfRange:
      std::snprintf(buffer, capacity,
                    "Argument 6 (K) is outside 1 to 1000000: %s.\n",
                    countExpected);
      break;
    case SurrogateCode::kSeedNotWhole:
      std::snprintf(buffer, capacity,
                    "Argument 7 (seed) is not a whole number: %s.\n",
                    seedExpected);
      break;
    case SurrogateCode::kSeedNegative:
      std::snprintf(buffer, capacity, "Argument 7 (seed) is negative: %s.\n",
                    seedExpected);
      break;
    case SurrogateCode::kSeedTooLarge:
      std::snprintf(buffer, capacity,
                    "Argument 7 (seed) is above 2^53 - 1, where a double no "
                    "longer holds every whole number: give it as uint64.\n");
      break;
    case SurrogateCode::kKindNotText:
      std::snprintf(buffer, capacity,
                    "Argument 8 (kind) is not text: 'isi-shuffle' or "
                    "'jitter' is expected.\n");
      break;
    case SurrogateCode::kKindUnknown:
      std::snprintf(buffer, capacity,
                    "Argument 8 (kind) is not a surrogate kind: "
                    "'isi-shuffle' or 'jitter' is expected.\n");
      break;
    case SurrogateCode::kJitterMissing:
      std::snprintf(buffer, capacity,
                    "Argument 9 (J) is missing: the jitter kind needs J, the "
                    "largest shift of a spike in sampling units.\n");
      break;
    case SurrogateCode::kJitterUnused:
      std::snprintf(buffer, capacity,
                    "Argument 9 (J) is given, but the isi-shuffle kind takes "
                    "no J.\n");
      break;
    case SurrogateCode::kJitterNotWhole:
      std::snprintf(buffer, capacity,
                    "Argument 9 (J) is not a whole number: %s.\n",
                    jitterExpected);
      break;
    case SurrogateCode::kJitterOutOfRange:
      std::snprintf(buffer, capacity,
                    "Argument 9 (J) is outside 1 to 2147483647: %s.\n",
                    jitterExpected);
      break;
  }
  return buffer;
}

}  // namespace vantorel
