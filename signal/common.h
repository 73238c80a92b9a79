// Shared types, sentinels and the rounding helper used by every layer.
#pragma once

namespace vantorel {

// 0 is success, -1 is failure.
using Status = int;
constexpr Status kSuccess = 0;
constexpr Status kFailure = -1;

// A score or frequency that was not computed.
constexpr float kUnsetValue = -1.0f;
// Fills every bin of a correlogram whose inputs were invalid.
constexpr float kInvalidBin = -1.0e8f;
// Stands in for a sampling rate that is not positive or not a number, in Hz.
constexpr float kDefaultSamplingRate = 1000.0f;

// 2 pi, the nearest double.
constexpr double kTwoPi = 6.283185307179586;

// Nearest integer under the default rounding mode, halves to even
// (0.5 -> 0, 1.5 -> 2, 2.5 -> 2). Never undefined: NaN gives 0, and values
// beyond the int range saturate at INT_MIN / INT_MAX.
int roundToInt(float value);

// Whether this processor runs AVX2 with fused multiply-adds: the fast paths
// built for it (with the compiler's target attribute, the build itself
// staying at its baseline) are chosen by this at run time. Every such path
// gives the portable path's bits.
bool processorHasAvx2();

}  // namespace vantorel
