/*
 * Forms 32 neighbouring outputs together by keeping one running double sum for each and adding one
 * weight's or one sample's contribution to all of them per step. The dense form walks the weights
 * and adds every term, while the sparse form walks a list of sample positions and reads only those
 * samples. blockFormsFor hands out both forms as one table, portable or AVX2. The functions keep
 * no state and check no bounds, so the caller must provide arrays long enough for all 32 lanes.
 */
#include "signal/smoothing_kernels.h"

#include "signal/common.h"

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>
// Says only that the AVX2 forms are compiled in; their target attribute lets them build under a
// lower baseline, and blockFormsFor still asks the processor at run time.
#define VANTOREL_HAVE_AVX2_PATH 1
#else
#define VANTOREL_HAVE_AVX2_PATH 0
#endif

namespace vantorel {
namespace smoothing {
namespace {

// sums[l] = sum over j = 0 .. taps-1 of weights[j] * samples[l + j].
void denseBlockPortable(const double* weights, std::ptrdiff_t taps,
                        const double* samples, double* sums) {
  // Summing in a local array keeps the compiler from having to assume that each store changes
  // weights or samples. With no taps the sums are all +0.
  double acc[kBlock] = {};
  for (std::ptrdiff_t j = 0; j < taps; ++j) {
    const double w = weights[j];
    // The last tap reads up to samples[taps + 30], so 7 taps need 38 readable samples.
    const double* s = samples + j;
    for (std::ptrdiff_t l = 0; l < kBlock; ++l) acc[l] += w * s[l];
  }
  for (std::ptrdiff_t l = 0; l < kBlock; ++l) sums[l] = acc[l];
}

// sums[l] = sum over k of reversed[offset - positions[k] + l] *
// extended[positions[k]], k ascending.
void sparseBlockPortable(const double* reversed, std::ptrdiff_t offset,
                         const std::uint32_t* positions, std::ptrdiff_t count,
                         const double* extended, double* sums) {
  double acc[kBlock] = {};
  for (std::ptrdiff_t k = 0; k < count; ++k) {
    // Widened to a signed type before it is subtracted from offset.
    const std::ptrdiff_t t = positions[k];
    const double v = extended[t];
    // One lane further on is one element further in reversed: with offset 10 and t = 8, lane 0
    // takes reversed[2] and lane 31 takes reversed[33]. All 32 elements from r must be readable.
    const double* r = reversed + (offset - t);
    for (std::ptrdiff_t l = 0; l < kBlock; ++l) acc[l] += r[l] * v;
  }
  for (std::ptrdiff_t l = 0; l < kBlock; ++l) sums[l] = acc[l];
}

#if VANTOREL_HAVE_AVX2_PATH
// The same two blocks with AVX2 fused multiply-adds: fmadd(a, b, c) rounds
// a * b + c once, and a * b is exact here, so it equals c + a * b.
__attribute__((target("avx2,fma"))) void denseBlockAvx2(
    const double* weights, std::ptrdiff_t taps, const double* samples,
    double* sums) {
  // a0 holds lanes 0 to 3 and a7 lanes 28 to 31. The registers are never added together, since
  // each lane is a separate output.
  __m256d a0 = _mm256_setzero_pd(), a1 = _mm256_setzero_pd();
  __m256d a2 = _mm256_setzero_pd(), a3 = _mm256_setzero_pd();
  __m256d a4 = _mm256_setzero_pd(), a5 = _mm256_setzero_pd();
  __m256d a6 = _mm256_setzero_pd(), a7 = _mm256_setzero_pd();
  for (std::ptrdiff_t j = 0; j < taps; ++j) {
    const __m256d w = _mm256_broadcast_sd(weights + j);
    const double* s = samples + j;
    // Unaligned loads are required because s advances by one double per tap.
    a0 = _mm256_fmadd_pd(w, _mm256_loadu_pd(s), a0);
    a1 = _mm256_fmadd_pd(w, _mm256_loadu_pd(s + 4), a1);
    a2 = _mm256_fmadd_pd(w, _mm256_loadu_pd(s + 8), a2);
    a3 = _mm256_fmadd_pd(w, _mm256_loadu_pd(s + 12), a3);
    a4 = _mm256_fmadd_pd(w, _mm256_loadu_pd(s + 16), a4);
    a5 = _mm256_fmadd_pd(w, _mm256_loadu_pd(s + 20), a5);
    a6 = _mm256_fmadd_pd(w, _mm256_loadu_pd(s + 24), a6);
    a7 = _mm256_fmadd_pd(w, _mm256_loadu_pd(s + 28), a7);
  }
  _mm256_storeu_pd(sums, a0);
  _mm256_storeu_pd(sums + 4, a1);
  _mm256_storeu_pd(sums + 8, a2);
  _mm256_storeu_pd(sums + 12, a3);
  _mm256_storeu_pd(sums + 16, a4);
  _mm256_storeu_pd(sums + 20, a5);
  _mm256_storeu_pd(sums + 24, a6);
  _mm256_storeu_pd(sums + 28, a7);
}

// Positions must ascend here too, as their order is the order in which each lane's terms are added
// and rounded.
__attribute__((target("avx2,fma"))) void sparseBlockAvx2(
    const double* reversed, std::ptrdiff_t offset,
    const std::uint32_t* positions, std::ptrdiff_t count,
    const double* extended, double* sums) {
  __m256d a0 = _mm256_setzero_pd(), a1 = _mm256_setzero_pd();
  __m256d a2 = _mm256_setzero_pd(), a3 = _mm256_setzero_pd();
  __m256d a4 = _mm256_setzero_pd(), a5 = _mm256_setzero_pd();
  __m256d a6 = _mm256_setzero_pd(), a7 = _mm256_setzero_pd();
  for (std::ptrdiff_t k = 0; k < count; ++k) {
    const std::ptrdiff_t t = positions[k];
    const __m256d v = _mm256_broadcast_sd(extended + t);
    const double* r = reversed + (offset - t);
    a0 = _mm256_fmadd_pd(_mm256_loadu_pd(r), v, a0);
    a1 = _mm256_fmadd_pd(_mm256_loadu_pd(r + 4), v, a1);
    a2 = _mm256_fmadd_pd(_mm256_loadu_pd(r + 8), v, a2);
    a3 = _mm256_fmadd_pd(_mm256_loadu_pd(r + 12), v, a3);
    a4 = _mm256_fmadd_pd(_mm256_loadu_pd(r + 16), v, a4);
    a5 = _mm256_fmadd_pd(_mm256_loadu_pd(r + 20), v, a5);
    a6 = _mm256_fmadd_pd(_mm256_loadu_pd(r + 24), v, a6);
    a7 = _mm256_fmadd_pd(_mm256_loadu_pd(r + 28), v, a7);
  }
  _mm256_storeu_pd(sums, a0);
  _mm256_storeu_pd(sums + 4, a1);
  _mm256_storeu_pd(sums + 8, a2);
  _mm256_storeu_pd(sums + 12, a3);
  _mm256_storeu_pd(sums + 16, a4);
  _mm256_storeu_pd(sums + 20, a5);
  _mm256_storeu_pd(sums + 24, a6);
  _mm256_storeu_pd(sums + 28, a7);
}

#endif

constexpr BlockForms kPortableForms = {denseBlockPortable, sparseBlockPortable, false};
#if VANTOREL_HAVE_AVX2_PATH
constexpr BlockForms kAvx2Forms = {denseBlockAvx2, sparseBlockAvx2, true};
#endif

}  // namespace

// The tables are constants with static storage, so a caller may keep the reference.
const BlockForms& blockFormsFor(bool widest) {
#if VANTOREL_HAVE_AVX2_PATH
  // This test guards every use of the AVX2 table, since those instructions fault on a processor
  // that lacks them.
  if (widest && processorHasAvx2()) return kAvx2Forms;
#else
  (void)widest;
#endif
  return kPortableForms;
}

}  // namespace smoothing
}  // namespace vantorel
