// Reads a fuzzer's raw bytes as little-endian values, front to back. Once the
// bytes run out every read yields zero, so any input decodes to something.
#pragma once

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

// A broken invariant is a crash for the fuzzer: it keeps the input.
#define FUZZ_CHECK(condition)                                               \
  do {                                                                      \
    if (!(condition)) {                                                     \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, \
                   #condition);                                             \
      std::abort();                                                         \
    }                                                                       \
  } while (0)

namespace vantorel {
namespace fuzz {

class FuzzInput {
 public:
  FuzzInput(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  std::size_t remaining() const { return size_ - offset_; }

  std::uint8_t byte() {
    return offset_ < size_ ? data_[offset_++] : static_cast<std::uint8_t>(0);
  }
  std::uint16_t u16() {
    const std::uint16_t low = byte();
    return static_cast<std::uint16_t>(low | (static_cast<std::uint16_t>(byte()) << 8));
  }
  std::uint32_t u32() {
    const std::uint32_t low = u16();
    return low | (static_cast<std::uint32_t>(u16()) << 16);
  }
  std::int16_t i16() {
    const std::uint16_t bits = u16();
    std::int16_t value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
  }
  std::int32_t i32() {
    const std::uint32_t bits = u32();
    std::int32_t value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
  }
  // Any bit pattern: NaNs, infinities, denormals and huge values included.
  float f32() {
    const std::uint32_t bits = u32();
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t offset_ = 0;
};

// Most spikes that one train decodes to; keeps the brute-force checks and the
// pair counting of one input fast.
constexpr std::size_t kMaxTrainSpikes = 1024;

inline int clampToInt(std::int64_t value) {
  return static_cast<int>(std::min<std::int64_t>(INT_MAX, std::max<std::int64_t>(INT_MIN, value)));
}

// One spike train. A header byte picks the encoding (bits 0-1) and whether
// the train is sorted afterwards (bit 2); a u16 asks for a spike count, cut
// to what the remaining bytes hold and to kMaxTrainSpikes.
//   0: raw 32-bit time stamps, any order, int limits included;
//   1: a 32-bit base and signed 16-bit offsets from it (close, any order);
//   2: a 32-bit base and unsigned 8-bit steps (in time order, duplicates on
//      a step of 0);
//   3: a 32-bit base and signed 8-bit steps (a random walk, mostly unsorted).
// Sums are clamped to the int range, so the limits come up often.
inline std::vector<int> readTrain(FuzzInput& in) {
  const std::uint8_t header = in.byte();
  const int encoding = header & 3;
  const bool sortAfter = (header & 4) != 0;
  std::size_t wanted = in.u16();
  std::vector<int> train;
  const std::size_t stampBytes = encoding == 0 ? 4 : encoding == 1 ? 2 : 1;
  const std::int64_t base = encoding == 0 ? 0 : in.i32();
  wanted = std::min(wanted, in.remaining() / stampBytes);
  wanted = std::min(wanted, kMaxTrainSpikes);
  train.reserve(wanted);
  std::int64_t walk = base;
  for (std::size_t i = 0; i < wanted; ++i) {
    switch (encoding) {
      case 0:
        train.push_back(in.i32());
        break;
      case 1:
        train.push_back(clampToInt(base + in.i16()));
        break;
      case 2:
        walk = clampToInt(walk + in.byte());
        train.push_back(static_cast<int>(walk));
        break;
      default:
        walk = clampToInt(walk + static_cast<std::int8_t>(in.byte()));
        train.push_back(static_cast<int>(walk));
        break;
    }
  }
  if (sortAfter) std::sort(train.begin(), train.end());
  return train;
}

inline bool isSorted(const int* train, int count) {
  for (int i = 1; i < count; ++i)
    if (train[i] < train[i - 1]) return false;
  return true;
}

}  // namespace fuzz
}  // namespace vantorel
