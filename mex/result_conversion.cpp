#include "mex/result_conversion.h"

namespace vantorel {

int resultSlots(int nlhs) {
  if (nlhs < 1) return 1;
  return nlhs < kResultCount ? nlhs : kResultCount;
}

void widenInto(const float* source, std::size_t n, double* target) {
  for (std::size_t i = 0; i < n; ++i)
    target[i] = source != nullptr ? static_cast<double>(source[i]) : 0.0;
}

bool scoresComputed(float score) { return static_cast<double>(score) > -1.0; }

}  // namespace vantorel
