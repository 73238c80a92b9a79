// The five call arguments, described without the host, and their
// conversion into the numbers and the trial set that the estimator takes.
//
// The MEX entry point reads each host array into an ArrayView and hands the
// five views to convertArguments; everything below runs and is tested
// without the host.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "scoring/trial_set.h"

namespace vantorel {

// The class of a host array's values.
enum class ValueClass {
  kDouble,
  kSingle,
  kInt8,
  kUint8,
  kInt16,
  kUint16,
  kInt32,
  kUint32,
  kInt64,
  kUint64,
  kLogical,
  kChar,
  kCell,
  kStruct,
  kOther,
};

// One host array as the conversion sees it. Borrowed: data points into the
// host's storage and must stay valid while the view is used.
struct ArrayView {
  // False for a cell element that holds no array (MATLAB hands out a null
  // element for an unassigned cell); such a trial has no spikes.
  bool present = true;
  ValueClass valueClass = ValueClass::kOther;
  bool isComplex = false;
  bool isSparse = false;
  // The extent of each dimension; an array has at least two.
  std::vector<std::size_t> dims;
  // For a numeric class: the real values, product(dims) of them, of the
  // class's C type, in storage order. May be null when there are none, and
  // for a complex or sparse array, whose values are never read.
  const void* data = nullptr;
  // For kCell: the elements in linear (storage) order, product(dims) of them.
  // Only the list's are read; another cell array may come without them.
  std::vector<ArrayView> cells;
};

// The product of the dimensions, saturating at SIZE_MAX.
std::size_t elementCount(const ArrayView& view);

// True for the ten numeric classes (double, single and the integer classes).
bool isNumericClass(ValueClass c);

// The converted arguments of one call.
struct CallArguments {
  float samplingFrequency = 0.0f;  // Hz, the nearest float to the argument
  int trialLength = 0;             // sampling units, truncated toward zero
  TrialSet trials;
  float Fmin = 0.0f;  // Hz, nearest float
  float Fmax = 0.0f;  // Hz, nearest float
  // The stamps have fractions and all lie below TrialLength / fs: they were
  // most likely given in seconds (they are truncated all the same).
  bool stampsLookLikeSeconds = false;
};

// Positions of the arguments, from 1 as the user counts them.
enum class Argument {
  kSamplingFrequency = 1,
  kTrialLength = 2,
  kTrialList = 3,
  kFmin = 4,
  kFmax = 5,
};

enum class ConversionCode {
  kConverted,        // every argument converted; go on to compute
  kEmptyTrialList,   // TrialList has no elements: nothing else is read
  // Refusals; the argument, trial and time stamp say where.
  kScalarNotNumeric,     // char, logical, cell, struct, ...
  kScalarComplex,
  kScalarSparse,
  kScalarEmpty,
  kScalarNotScalar,      // more than one element
  kSamplingFrequencyNotUsable,  // not positive or not finite as a float
  kTrialLengthNotFinite,
  kTrialLengthOutOfRange,
  kTrialListNotCell,
  kTrialListNotVector,   // more than one dimension above 1
  kTrialListTooLong,     // more than INT_MAX trials
  kTrialNotNumeric,
  kTrialComplex,
  kTrialSparse,
  kTrialNotVector,
  kTrialTooLong,         // more than INT_MAX time stamps
  kTimeStampNotFinite,
  kTimeStampOutOfRange,
  kOutOfMemory,          // storage for the trial set could not be obtained
};

struct ConversionResult {
  ConversionCode code = ConversionCode::kConverted;
  Argument argument = Argument::kSamplingFrequency;
  std::size_t trial = 0;      // from 1; 0 when no trial is concerned
  std::size_t timeStamp = 0;  // from 1 within the trial; 0 likewise
};

// Converts the five arguments in order: sampling frequency, TrialLength,
// TrialList (an empty list stops here with kEmptyTrialList, before Fmin and
// Fmax are looked at), Fmin, Fmax. The first argument that does not fit
// stops the conversion with its refusal code.
//
// Scalars: a real, full, numeric array of one element, of any numeric
// class, its value taken as a double. The frequencies become the nearest
// float (NaN and infinities pass; the estimator judges them); the sampling
// frequency must then be positive and finite. TrialLength is
// truncated toward zero and must be finite and fit a 32-bit int.
// TrialList: a cell array of at most one dimension above 1 (a row, a column
// or any other vector shape); trial i is its element i in linear order.
// A trial is an absent element, an empty real, full, numeric array of any
// shape (no spikes), or a real, full, numeric vector; every value is taken
// as a double, must be finite and truncate toward zero into the int range.
// Anything else is refused, empty or not.
// Each trial's time stamps are sorted ascending.
//
// On any outcome but kConverted the trial set of `out` is left empty.
// Never throws: a failed allocation is kOutOfMemory.
ConversionResult convertArguments(const ArrayView (&arguments)[5],
                                  CallArguments& out);

// Writes the one-line refusal message of a result (ending in a newline)
// into buffer, truncated to capacity; returns buffer. For kConverted and
// kEmptyTrialList the text is empty: the caller prints its own.
const char* conversionMessage(const ConversionResult& result, char* buffer,
                              std::size_t capacity);

// Pieces of the conversion that other entry points' arguments use too.

// True when at most one dimension is above 1: a row, a column, 1x1xN, ...
bool isVectorShape(const ArrayView& view);

// Checks that a view is one real, full, numeric value, of any numeric
// class, and reads it as a double (integers beyond 2^53 round). Returns
// kConverted, leaving value unchanged on any other outcome, or the kScalar*
// refusal that fits.
ConversionCode readScalar(const ArrayView& view, double& value);

// Writes the one-line message of a kScalar* refusal of argument `position`
// (from 1) named `name` (ending in a newline) into buffer, truncated to
// capacity; returns buffer. Any other code gives an empty text.
const char* scalarMessage(ConversionCode code, int position, const char* name,
                          char* buffer, std::size_t capacity);


}  // namespace vantorel
