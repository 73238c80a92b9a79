// Comparisons to the bit, for results that must not move by one ulp.
#pragma once

#include <cstring>
#include <vector>

namespace vantorel {
namespace testing {

// Same object representation: NaN equals itself, 0.0 differs from -0.0.
template <typename T>
bool sameBits(const T& a, const T& b) {
  return std::memcmp(&a, &b, sizeof(T)) == 0;
}

template <typename T>
bool sameBits(const std::vector<T>& a, const std::vector<T>& b) {
  return a.size() == b.size() &&
         (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0);
}

}  // namespace testing
}  // namespace vantorel
