/*
 * Rounds floats to int with out-of-range values saturated, and asks the processor for AVX2 and FMA
 * once, keeping the answer.
 */
#include "signal/common.h"

#include <climits>
#include <cmath>

namespace vantorel {

int roundToInt(float value) {
  if (std::isnan(value)) return 0;
  const double rounded = std::nearbyint(static_cast<double>(value));
  // Both int limits are exact in double, so 2147483648.0f stops here instead of reaching an
  // undefined cast.
  if (rounded >= 2147483647.0) return INT_MAX;
  if (rounded <= -2147483648.0) return INT_MIN;
  return static_cast<int>(rounded);
}

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
bool processorHasAvx2() {
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  }();
  return has;
}
#else
bool processorHasAvx2() { return false; }
#endif

}  // namespace vantorel
