// Host array views for the tests of the host-free argument conversions.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

#include "mex/argument_conversion.h"

namespace vantorel {
namespace testing {

// A view of the given class and shape that holds no values.
inline ArrayView ofClass(ValueClass c, std::vector<std::size_t> dims = {1, 1}) {
  ArrayView v;
  v.valueClass = c;
  v.dims = std::move(dims);
  return v;
}

}  // namespace testing
}  // namespace vantorel
