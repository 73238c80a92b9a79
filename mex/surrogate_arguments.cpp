/*
 * Turns the call arguments K, seed, kind and J into one SurrogateArguments value, or into a
 * refusal that says which argument failed and why. convertSurrogateArguments reads them in order
 * into a local copy, and the caller's struct is assigned only after the last check. A refusal
 * carries codes and enumerators but no text; surrogateArgumentMessage later finds its wording in a
 * table. The labels decide how that wording names the argument, so positional and name-value calls
 * share one conversion and one table.
 */
#include "mex/surrogate_arguments.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace vantorel {

namespace {

// The kind of the result stays at its default here; the two jitter refusals, whose texts print it,
// set it themselves afterwards.
SurrogateConversion refuse(SurrogateCode code, SurrogateArgument argument,
                           ConversionCode scalarCode = ConversionCode::kConverted) {
  SurrogateConversion result;
  result.code = code;
  result.argument = argument;
  result.scalarCode = scalarCode;
  return result;
}

// Infinity equals its own truncation, so the finite test is what keeps it out. -0.0 and 3.0 pass,
// 2.5 does not.
bool isWhole(double value) {
  return std::isfinite(value) && value == std::trunc(value);
}

// A whole number in [smallest, largest] (within the int range), never cast
// from outside it. Returns kConverted or the refusal for that argument.
SurrogateConversion readCount(const ArrayView& view,
                              SurrogateArgument argument, double smallest,
                              double largest, SurrogateCode notWhole,
                              SurrogateCode outOfRange, int& out) {
  double value = 0.0;
  const ConversionCode scalar = readScalar(view, value);
  if (scalar != ConversionCode::kConverted)
    return refuse(SurrogateCode::kScalar, argument, scalar);
  // Wholeness is tested before the range, so 0.5 for K is reported as not whole rather than as
  // outside the range.
  if (!isWhole(value)) return refuse(notWhole, argument);
  // Compared as doubles, before the cast, because casting a double that int cannot hold is
  // undefined. A J of 3e9 is refused here and never reaches the cast.
  if (!(value >= smallest && value <= largest))
    return refuse(outOfRange, argument);
  out = static_cast<int>(value);
  return SurrogateConversion{};
}

// Copies the bytes instead of dereferencing a cast pointer, so neither alignment nor aliasing
// rules matter. `data` must hold at least sizeof(T) bytes.
template <typename T>
T readRaw(const void* data) {
  T value;
  std::memcpy(&value, data, sizeof(T));
  return value;
}

SurrogateConversion readSeed(const ArrayView& view, std::uint64_t& out) {
  double value = 0.0;
  // Runs for the 64-bit classes too, although their `value` is then ignored: the raw reads below
  // depend on this call having accepted the view first.
  const ConversionCode scalar = readScalar(view, value);
  if (scalar != ConversionCode::kConverted)
    return refuse(SurrogateCode::kScalar, SurrogateArgument::kSeed, scalar);
  // The 64-bit classes hold values that a double does not: read them as
  // they are. Every narrower class is exact as a double.
  if (view.valueClass == ValueClass::kUint64) {
    // Needs no range check, as each bit pattern is a valid seed. Through a double, 2^53 + 1 would
    // arrive as 2^53.
    out = readRaw<std::uint64_t>(view.data);
    return SurrogateConversion{};
  }
  if (view.valueClass == ValueClass::kInt64) {
    const std::int64_t signedValue = readRaw<std::int64_t>(view.data);
    // Must come before the cast to unsigned, which would turn -1 into 2^64 - 1.
    if (signedValue < 0)
      return refuse(SurrogateCode::kSeedNegative, SurrogateArgument::kSeed);
    out = static_cast<std::uint64_t>(signedValue);
    return SurrogateConversion{};
  }
  if (!isWhole(value))
    return refuse(SurrogateCode::kSeedNotWhole, SurrogateArgument::kSeed);
  // -1.5 has already been refused as not whole; -0.0 passes this test and becomes seed 0.
  if (value < 0.0)
    return refuse(SurrogateCode::kSeedNegative, SurrogateArgument::kSeed);
  // Applies to values that came through a double. From 2^53 on, neighbouring whole numbers share
  // one double, so the seed used might not be the one typed.
  if (value > kMaxFloatingSeed)
    return refuse(SurrogateCode::kSeedTooLarge, SurrogateArgument::kSeed);
  out = static_cast<std::uint64_t>(value);
  return SurrogateConversion{};
}

// The view proves class and shape, while `text` supplies the content. `out` is a field of the
// caller's local copy, so whatever a failed parse leaves in it is dropped with that copy.
SurrogateConversion readKind(const ArrayView& view, const char* text,
                             SurrogateKind& out) {
  if (!view.present || view.valueClass != ValueClass::kChar ||
      !isVectorShape(view))
    return refuse(SurrogateCode::kKindNotText, SurrogateArgument::kKind);
  // A char vector that arrives without its characters is reported as an unknown kind, not as a
  // value that is no text.
  if (text == nullptr || parseSurrogateKind(text, out) != kSuccess)
    return refuse(SurrogateCode::kKindUnknown, SurrogateArgument::kKind);
  return SurrogateConversion{};
}

}  // namespace

// The views of K and the seed are read without looking at `count`, so the caller must pass at
// least those two.
SurrogateConversion convertSurrogateArguments(const ArrayView* arguments,
                                              std::size_t count,
                                              const char* kindText,
                                              SurrogateArguments& out) {
  SurrogateArguments converted;
  SurrogateConversion result = readCount(
      arguments[0], SurrogateArgument::kSurrogateCount, 1.0,
      kMaxSurrogateCount, SurrogateCode::kCountNotWhole,
      SurrogateCode::kCountOutOfRange, converted.surrogateCount);
  if (result.code != SurrogateCode::kConverted) return result;

  result = readSeed(arguments[1], converted.seed);
  if (result.code != SurrogateCode::kConverted) return result;

  if (count >= 3) {
    result = readKind(arguments[2], kindText, converted.kind);
    if (result.code != SurrogateCode::kConverted) return result;
  }
  // The kind has to be settled before J, since it decides whether J is required or forbidden. With
  // count 2 the default kind is the one asked about.
  const bool jitterKind = surrogateKindNeedsJitter(converted.kind);
  // Refuses when need and presence differ: a jitter kind with count 3 lacks J, and another kind
  // with count 4 has one too many, whatever its value.
  if (jitterKind != (count >= 4)) {
    result = refuse(jitterKind ? SurrogateCode::kJitterMissing
                               : SurrogateCode::kJitterUnused,
                    SurrogateArgument::kJitter);
    result.kind = converted.kind;
    return result;
  }
  if (jitterKind) {
    result = readCount(arguments[3], SurrogateArgument::kJitter, kMinJitter,
                       kMaxJitter, SurrogateCode::kJitterNotWhole,
                       SurrogateCode::kJitterOutOfRange, converted.jitter);
    if (result.code != SurrogateCode::kConverted) return result;
  }
  // The only write to the caller's struct; each refusal above returns before it.
  out = converted;
  return SurrogateConversion{};
}

// The text of each refusal but a scalar's, in one table: what follows the
// argument's label ("Argument 6 (K)"). Where `fill` is set, the text is a
// format: the kinds accepted (kKinds) or the kind given (kKind) complete it.
enum class Fill { kNone, kKinds, kKind };
// A text whose fill is not kNone is used as a printf format and must hold exactly one %s. A text
// with kNone is copied as it stands.
struct SurrogateRefusalText {
  SurrogateCode code;
  const char* text;
  Fill fill = Fill::kNone;
};
// Macros rather than constants, because only literals can be joined to the neighbouring strings in
// the table at compile time.
#define VANTOREL_COUNT "a number of surrogates from 1 to 1000000 is expected.\n"
#define VANTOREL_SEED \
  "a whole number from 0 to 2^53 - 1, or any uint64 value, is expected.\n"
#define VANTOREL_JITTER \
  "a whole number of sampling units from 1 to 2147483647 is expected.\n"
#define VANTOREL_KINDS "%s is expected.\n"
// A code without a row gives an empty message, so a new SurrogateCode needs its row here.
const SurrogateRefusalText kSurrogateRefusalTexts[] = {
    {SurrogateCode::kCountNotWhole, " is not a whole number: " VANTOREL_COUNT},
    {SurrogateCode::kCountOutOfRange,
     " is outside 1 to 1000000: " VANTOREL_COUNT},
    {SurrogateCode::kSeedNotWhole, " is not a whole number: " VANTOREL_SEED},
    {SurrogateCode::kSeedNegative, " is negative: " VANTOREL_SEED},
    {SurrogateCode::kSeedTooLarge,
     " is above 2^53 - 1, where a double no longer holds every whole number: "
     "give it as uint64.\n"},
    {SurrogateCode::kKindNotText, " is not text: " VANTOREL_KINDS,
     Fill::kKinds},
    {SurrogateCode::kKindUnknown, " is not a surrogate kind: " VANTOREL_KINDS,
     Fill::kKinds},
    {SurrogateCode::kJitterMissing,
     " is missing: the %s kind needs J, the largest shift of a spike in "
     "sampling units.\n",
     Fill::kKind},
    {SurrogateCode::kJitterUnused, " is given, but the %s kind takes no J.\n",
     Fill::kKind},
    {SurrogateCode::kJitterNotWhole, " is not a whole number: " VANTOREL_JITTER},
    {SurrogateCode::kJitterOutOfRange,
     " is outside 1 to 2147483647: " VANTOREL_JITTER},
};
#undef VANTOREL_COUNT
#undef VANTOREL_SEED
#undef VANTOREL_JITTER
#undef VANTOREL_KINDS
// Changing one of these limits stops the build until the wording is changed with it.
static_assert(kMaxSurrogateCount == 1000000 && kMinJitter == 1 &&
                  kMaxJitter == 2147483647,
              "the texts above name the limits");

// The order must follow the enumerators of SurrogateArgument, because the message code uses the
// distance from kSurrogateCount as the index into both arrays.
SurrogateLabels optionLabels(int surrogates, int seed, int kind, int jitter) {
  SurrogateLabels labels;
  const int positions[4] = {surrogates, seed, kind, jitter};
  static const char* const names[4] = {
      "the value of 'surrogates'", "the value of 'seed'",
      "the value of 'kind'", "the value of 'jitter'"};
  for (int i = 0; i < 4; ++i) {
    labels.position[i] = positions[i];
    labels.name[i] = names[i];
  }
  return labels;
}

const char* surrogateArgumentMessage(const SurrogateConversion& result,
                                     const SurrogateLabels& labels,
                                     char* buffer, std::size_t capacity) {
  // Comes before the first write, so a capacity of 0 leaves the buffer untouched.
  if (capacity == 0) return buffer;
  buffer[0] = '\0';
  // Turns the enumerator into a label index: kJitter is 9 and kSurrogateCount is 6, so J uses
  // entry 3.
  const int which = static_cast<int>(result.argument) -
                    static_cast<int>(SurrogateArgument::kSurrogateCount);
  const int position = labels.position[which];
  const char* name = labels.name[which];
  // Leaves before the label is built, since scalarMessage is given the position and name and the
  // table has no row for kScalar.
  if (result.code == SurrogateCode::kScalar)
    return scalarMessage(result.scalarCode, position, name, buffer, capacity);
  char label[96];
  if (position > 0)
    std::snprintf(label, sizeof label, "Argument %d (%s)", position, name);
  else  // an option not given: only a missing J
    std::snprintf(label, sizeof label, "The option 'jitter'");
  char kinds[128];
  for (const SurrogateRefusalText& refusal : kSurrogateRefusalTexts)
    if (refusal.code == result.code) {
      // The tail is formatted on its own because the refusal text may itself be a format; label
      // and tail are then joined as plain strings, such as "Argument 6 (K)" and " is not a whole
      // number: ...".
      char tail[256];
      switch (refusal.fill) {
        case Fill::kNone:
          std::snprintf(tail, sizeof tail, "%s", refusal.text);
          break;
        case Fill::kKinds:
          std::snprintf(tail, sizeof tail, refusal.text,
                        surrogateKindList(kinds, sizeof kinds));
          break;
        case Fill::kKind:
          std::snprintf(tail, sizeof tail, refusal.text,
                        surrogateKindName(result.kind));
          break;
      }
      std::snprintf(buffer, capacity, "%s%s", label, tail);
      break;
    }
  return buffer;
}

}  // namespace vantorel
