// The blocked kernels of the fast smoothing paths: each forms the sums of
// kBlock consecutive outputs at once, in plain C++ or with AVX2, and
// blockFormsFor picks the set that runs. Shared by the smoothing's own
// files; not for other callers.
//
// Why they give the reference's bits:
//  * A float times a float is exact in double (24 + 24 significant bits, and
//    no overflow or underflow is possible), so w * x is the same number
//    however it is formed, and a fused multiply-add of it into the sum gives
//    the same rounding as the separate multiply and add.
//  * Each lane of a block holds one output's sum and receives its terms in
//    ascending offset order, as the reference does; lanes never mix.
//  * The mirrored signal is written out once (extended[t] = x[mirror(t - H)]),
//    so the edges are the interior of the extended signal.
//  * With finite weights, a term whose sample is +0 or -0 is +0 or -0, and
//    adding it leaves the sum unchanged: the sum starts at +0 and under
//    round-to-nearest can only become +0 again, never -0. So the sparse form
//    adds only the nonzero samples, and a lane outside a sample's reach adds
//    that sample times a zero weight. Both need finite samples (0 * inf is
//    NaN), so a signal with any infinity or NaN takes the dense form, which
//    adds every term.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vantorel {
namespace smoothing {

// Outputs per block: eight AVX2 vectors of four doubles.
constexpr std::ptrdiff_t kBlock = 32;

// One set of the two block forms.
//   dense:  sums[l] = sum over j = 0 .. taps-1 of weights[j] * samples[l + j]
//   sparse: sums[l] = sum over k of reversed[offset - positions[k] + l] *
//           extended[positions[k]], k ascending
// for l = 0 .. kBlock-1, each sum formed in double from +0 in that order.
struct BlockForms {
  void (*dense)(const double* weights, std::ptrdiff_t taps,
                const double* samples, double* sums);
  void (*sparse)(const double* reversed, std::ptrdiff_t offset,
                 const std::uint32_t* positions, std::ptrdiff_t count,
                 const double* extended, double* sums);
  // The AVX2 set: the signal's layout then takes AVX2 too.
  bool wide;
};

// The forms that run: with widest, the AVX2 ones where the processor has
// them (with fused multiply-adds); else, and without widest, the portable
// ones. Every set gives the same bits.
const BlockForms& blockFormsFor(bool widest);

}  // namespace smoothing
}  // namespace vantorel
