#include "mex/result_conversion.h"

namespace vantorel {

int resultSlots(int nlhs) {
  if (nlhs < 1) return 1;
  return nlhs < kResultCount ? nlhs : kResultCount;
}

bool scoresComputed(float score) { return static_cast<double>(score) > -1.0; }

}  // namespace vantorel
