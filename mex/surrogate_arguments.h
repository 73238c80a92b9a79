// The arguments that VantorelSignificance takes beyond Vantorel's five:
// K, seed, and optionally the surrogate kind and J. Plain C++, like the
// conversion of the first five (argument_conversion.h), whose scalar checks
// and messages it shares.
#pragma once

#include <cstddef>
#include <cstdint>

#include "frontend/surrogate_limits.h"
#include "mex/argument_conversion.h"
#include "scoring/spike_surrogates.h"
#include "scoring/surrogate_kinds.h"

namespace vantorel {

struct SurrogateArguments {
  int surrogateCount = 0;  // K
  std::uint64_t seed = 0;
  SurrogateKind kind = SurrogateKind::kIsiShuffle;
  int jitter = 0;  // J in sampling units for kJitter; 0 for kIsiShuffle
};

// Positions of the arguments, from 1 as the user counts them.
enum class SurrogateArgument {
  kSurrogateCount = 6,
  kSeed = 7,
  kKind = 8,
  kJitter = 9,
};

enum class SurrogateCode {
  kConverted,
  kScalar,             // a kScalar* refusal, in scalarCode
  kCountNotWhole,      // NaN, infinite or with a fraction
  kCountOutOfRange,    // below 1 or above kMaxSurrogateCount
  kSeedNotWhole,       // NaN, infinite or with a fraction
  kSeedNegative,
  kSeedTooLarge,       // a floating value above kMaxFloatingSeed
  kKindNotText,        // not a char vector
  kKindUnknown,        // no name of kSurrogateKinds
  kJitterMissing,      // a kind that needs a jitter, without J
  kJitterUnused,       // J given for a kind that takes none
  kJitterNotWhole,     // NaN, infinite or with a fraction
  kJitterOutOfRange,   // below kMinJitter or above kMaxJitter
};

struct SurrogateConversion {
  SurrogateCode code = SurrogateCode::kConverted;
  SurrogateArgument argument = SurrogateArgument::kSurrogateCount;
  ConversionCode scalarCode = ConversionCode::kConverted;  // for kScalar
  // The kind given, for kJitterMissing and kJitterUnused.
  SurrogateKind kind = SurrogateKind::kIsiShuffle;
};

// Converts arguments 6 onwards: arguments[0] is K, [1] the seed, [2] the
// kind (when count >= 3), [3] J (when count = 4); count is 2, 3 or 4.
// kindText holds the kind's characters, NUL-terminated, when arguments[2] is
// a char array (the view itself carries no characters); it may be null
// otherwise. The first argument that does not fit stops the conversion.
//
// K and J: a real numeric scalar (as for the first five arguments) whose
// value is a whole number, 1 .. kMaxSurrogateCount for K and kMinJitter ..
// kMaxJitter for J. The seed: a whole number of 0 or more that the class
// holds exactly: a floating value up to kMaxFloatingSeed, or any value of an
// integer class (uint64 and int64 read without going through double). The
// kind: a char vector holding a name of kSurrogateKinds, "isi-shuffle" when
// absent; a kind that needs a jitter needs J, and the others take none.
// Never throws; `out` is written only on kConverted.
SurrogateConversion convertSurrogateArguments(const ArrayView* arguments,
                                              std::size_t count,
                                              const char* kindText,
                                              SurrogateArguments& out);

// How a refusal names the arguments K, seed, kind and J (in that order):
// where each was given (from 1; 0 for one not given) and what it is called
// there. Positional calls name them "Argument 6 (K)" and so on.
struct SurrogateLabels {
  int position[4] = {6, 7, 8, 9};
  const char* name[4] = {"K", "seed", "kind", "J"};
};

// The labels of the name-value form: the value of 'surrogates', 'seed',
// 'kind' and 'jitter' at the positions given (0 for one not given).
SurrogateLabels optionLabels(int surrogates, int seed, int kind, int jitter);

// Writes the one-line refusal message of a result (ending in a newline)
// into buffer, truncated to capacity; returns buffer. Empty for kConverted.
// The arguments are named by their labels; a missing J given as an option
// is named as the option.
const char* surrogateArgumentMessage(const SurrogateConversion& result,
                                     const SurrogateLabels& labels,
                                     char* buffer, std::size_t capacity);
inline const char* surrogateArgumentMessage(const SurrogateConversion& result,
                                            char* buffer,
                                            std::size_t capacity) {
  return surrogateArgumentMessage(result, SurrogateLabels(), buffer, capacity);
}

}  // namespace vantorel
