#include "scoring/lag_transform.h"

#include <cstddef>
#include <new>
#include <utility>

namespace vantorel {
namespace {

constexpr std::uint32_t kFirstPrime = 2013265921u;   // 15 * 2^27 + 1
constexpr std::uint32_t kFirstRoot = 31u;            // a generator modulo it
constexpr std::uint32_t kSecondPrime = 1811939329u;  // 27 * 2^26 + 1
constexpr std::uint32_t kSecondRoot = 13u;           // a generator modulo it
// Both primes admit transforms of every power of two up to 2^26; the
// half-width is held to the estimator's largest, 2^20, where the storage
// is about 100 MB.
constexpr int kLargestHalfWidth = 1 << 20;

// Arithmetic modulo P < 2^31: sums stay below 2^32, products below 2^62.
template <std::uint32_t P>
struct Modulo {
  static std::uint32_t add(std::uint32_t a, std::uint32_t b) {
    const std::uint32_t s = a + b;
    return s >= P ? s - P : s;
  }
  static std::uint32_t sub(std::uint32_t a, std::uint32_t b) {
    return a >= b ? a - b : a + (P - b);
  }
  static std::uint32_t mul(std::uint32_t a, std::uint32_t b) {
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(a) * b % P);
  }
  static std::uint32_t power(std::uint32_t base, std::uint64_t exponent) {
    std::uint32_t result = 1;
    while (exponent > 0) {
      if (exponent & 1u) result = mul(result, base);
      base = mul(base, base);
      exponent >>= 1;
    }
    return result;
  }
  static std::uint32_t reduce(std::uint32_t a) { return a >= P ? a - P : a; }
};

// roots[h + j] = w_(2h)^j for every half-length h = 1, 2, .., n/2 and j < h,
// w_(2h) a primitive 2h-th root of unity; quotients[h + j] =
// floor(roots[h + j] * 2^32 / P), for the products below.
template <std::uint32_t P, std::uint32_t G>
void makeRoots(std::uint32_t* roots, std::uint32_t* quotients, int n) {
  using F = Modulo<P>;
  roots[0] = quotients[0] = 0;
  for (int h = 1; h < n; h <<= 1) {
    const std::uint32_t w = F::power(G, (P - 1) / (2u * static_cast<std::uint32_t>(h)));
    roots[h] = 1;
    for (int j = 1; j < h; ++j) roots[h + j] = F::mul(roots[h + j - 1], w);
  }
  for (int k = 1; k < n; ++k)
    quotients[k] = static_cast<std::uint32_t>((static_cast<std::uint64_t>(roots[k]) << 32) / P);
}

// a * w modulo P for a < P and a root w with its quotient q = floor(w 2^32 /
// P): a * q / 2^32 is the quotient a w / P or one less, so the remainder
// formed with it, modulo 2^32, lies in [0, 2P) and one subtraction ends it.
template <std::uint32_t P>
std::uint32_t mulByRoot(std::uint32_t a, std::uint32_t w, std::uint32_t q) {
  const std::uint32_t estimate =
      static_cast<std::uint32_t>((static_cast<std::uint64_t>(a) * q) >> 32);
  const std::uint32_t r = a * w - estimate * P;  // both modulo 2^32
  return r >= P ? r - P : r;
}

// a becomes its transform sum_s a[s] w_n^(s k), in natural order.
template <std::uint32_t P>
void transform(std::uint32_t* a, const std::uint32_t* roots,
               const std::uint32_t* quotients, int n) {
  using F = Modulo<P>;
  for (int i = 1, j = 0; i < n; ++i) {
    int bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(a[i], a[j]);
  }
  for (int h = 1; h < n; h <<= 1) {
    const std::uint32_t* w = roots + h;
    const std::uint32_t* q = quotients + h;
    for (int i = 0; i < n; i += 2 * h) {
      std::uint32_t* lo = a + i;
      std::uint32_t* hi = a + i + h;
      for (int j = 0; j < h; ++j) {
        const std::uint32_t u = lo[j];
        const std::uint32_t v = mulByRoot<P>(hi[j], w[j], q[j]);
        lo[j] = F::add(u, v);
        hi[j] = F::sub(u, v);
      }
    }
  }
}

// sum[k] += A(-k) * (A(k) + (-1)^k B(k)) with B the next block's transform,
// or sum[k] += A(-k) * A(k) without one.
template <std::uint32_t P>
void addProducts(std::uint32_t* sum, const std::uint32_t* a,
                 const std::uint32_t* next, int n) {
  using F = Modulo<P>;
  const int mask = n - 1;
  for (int k = 0; k < n; ++k) {
    std::uint32_t w = a[k];
    if (next != nullptr) w = (k & 1) ? F::sub(w, next[k]) : F::add(w, next[k]);
    sum[k] = F::add(sum[k], F::mul(a[(n - k) & mask], w));
  }
}

// The inverse transform of `sum` at lags 0 .. m into out, using `work`.
template <std::uint32_t P>
void invert(const std::uint32_t* sum, std::uint32_t* work,
            const std::uint32_t* roots, const std::uint32_t* quotients, int n,
            int m, std::uint32_t* out) {
  using F = Modulo<P>;
  for (int k = 0; k < n; ++k) work[k] = sum[k];
  transform<P>(work, roots, quotients, n);
  // The inverse is the forward transform read at -d, divided by n.
  const std::uint32_t inverseN = F::power(static_cast<std::uint32_t>(n), P - 2);
  for (int d = 0; d <= m; ++d) out[d] = F::mul(work[(n - d) & (n - 1)], inverseN);
}

}  // namespace

struct LagTransform::Field {
  static constexpr int kPrimes = 2;
  static constexpr int kArrays = 5;  // roots, two block slots, sum, quotients
};

LagTransform::~LagTransform() = default;

std::uint64_t LagTransform::exactBound() {
  return static_cast<std::uint64_t>(kFirstPrime) * kSecondPrime;
}

void LagTransform::releaseStorage() {
  blockCounts_.reset();
  lagCounts_.reset();
  storage_.reset();
  halfWidth_ = size_ = levels_ = 0;
}

bool LagTransform::prepare(int halfWidth) {
  if (halfWidth_ == halfWidth && storage_) {
    begin();
    return true;
  }
  releaseStorage();
  if (halfWidth < 1 || halfWidth > kLargestHalfWidth ||
      (halfWidth & (halfWidth - 1)) != 0)
    return false;
  const std::size_t m = static_cast<std::size_t>(halfWidth);
  const std::size_t n = 2 * m;
  blockCounts_.reset(new (std::nothrow) std::uint32_t[m]);
  lagCounts_.reset(new (std::nothrow) std::uint64_t[m + 1]);
  storage_.reset(new (std::nothrow)
                     std::uint32_t[Field::kPrimes * Field::kArrays * n]);
  if (!blockCounts_ || !lagCounts_ || !storage_) {
    releaseStorage();
    return false;
  }
  halfWidth_ = halfWidth;
  size_ = static_cast<int>(n);
  levels_ = 0;
  while ((1 << levels_) < size_) ++levels_;
  std::uint32_t* firstPrime = storage_.get();
  std::uint32_t* secondPrime = storage_.get() + Field::kArrays * n;
  makeRoots<kFirstPrime, kFirstRoot>(firstPrime, firstPrime + 4 * n, size_);
  makeRoots<kSecondPrime, kSecondRoot>(secondPrime, secondPrime + 4 * n, size_);
  begin();
  return true;
}

void LagTransform::begin() {
  admitted_ = 0;
  anyBlock_ = false;
  if (!storage_) return;
  const std::size_t n = static_cast<std::size_t>(size_);
  for (int q = 0; q < Field::kPrimes; ++q) {
    std::uint32_t* sum = storage_.get() + (q * Field::kArrays + 3) * n;
    for (std::size_t k = 0; k < n; ++k) sum[k] = 0;
  }
}

bool LagTransform::admit(std::uint64_t squares) {
  if (!storage_) return false;
  const std::uint64_t bound = exactBound();
  if (squares >= bound || admitted_ >= bound - squares) return false;
  admitted_ += squares;
  return true;
}

std::int64_t LagTransform::occupiedBlocks(const int* stamps, int count,
                                          int halfWidth) {
  if (count <= 0 || halfWidth <= 0) return 0;
  // One division per block, not per stamp: the stamps are sorted.
  const std::int64_t first = stamps[0];
  std::int64_t blocks = 0;
  std::int64_t nextBlockStart = 0;  // offset where the next block begins
  for (int i = 0; i < count; ++i) {
    const std::int64_t offset = stamps[i] - first;
    if (offset < nextBlockStart) continue;
    ++blocks;
    nextBlockStart = (offset / halfWidth + 1) * halfWidth;
  }
  return blocks;
}

// Per prime, slot 1 holds the previous block's transform and slot 2 the
// current one's; closeBlock adds the previous block's products (with the
// current block when it is the next one), and addRun then copies the
// current transform into slot 1.
void LagTransform::closeBlock(bool adjacentNext) {
  const std::size_t n = static_cast<std::size_t>(size_);
  std::uint32_t* base = storage_.get();
  std::uint32_t* firstPrime = base;
  std::uint32_t* secondPrime = base + Field::kArrays * n;
  addProducts<kFirstPrime>(firstPrime + 3 * n, firstPrime + n,
                           adjacentNext ? firstPrime + 2 * n : nullptr, size_);
  addProducts<kSecondPrime>(secondPrime + 3 * n, secondPrime + n,
                            adjacentNext ? secondPrime + 2 * n : nullptr, size_);
}

bool LagTransform::addRun(const int* stamps, int count, std::int64_t blockWork,
                          WorkMeter& meter) {
  if (!storage_ || count <= 0) return true;
  const std::size_t m = static_cast<std::size_t>(halfWidth_);
  const std::size_t n = static_cast<std::size_t>(size_);
  std::uint32_t* firstPrime = storage_.get();
  std::uint32_t* secondPrime = storage_.get() + Field::kArrays * n;
  // Offsets from the run's first stamp are at least 0 (the run is sorted)
  // and below 2^32; M = 2^(levels - 1).
  const std::int64_t origin = stamps[0];
  const int shift = levels_ - 1;
  const std::int64_t within = halfWidth_ - 1;
  std::int64_t previousBlock = 0;
  anyBlock_ = false;
  int i = 0;
  while (i < count) {
    const std::int64_t block = (stamps[i] - origin) >> shift;
    for (std::size_t s = 0; s < m; ++s) blockCounts_[s] = 0;
    while (i < count) {
      const std::int64_t offset = stamps[i] - origin;
      if ((offset >> shift) != block) break;
      ++blockCounts_[static_cast<std::size_t>(offset & within)];
      ++i;
    }
    // The current block's transforms in slot 2.
    std::uint32_t* current1 = firstPrime + 2 * n;
    std::uint32_t* current2 = secondPrime + 2 * n;
    for (std::size_t s = 0; s < m; ++s) {
      current1[s] = Modulo<kFirstPrime>::reduce(blockCounts_[s]);
      current2[s] = Modulo<kSecondPrime>::reduce(blockCounts_[s]);
    }
    for (std::size_t s = m; s < n; ++s) current1[s] = current2[s] = 0;
    transform<kFirstPrime>(current1, firstPrime, firstPrime + 4 * n, size_);
    transform<kSecondPrime>(current2, secondPrime, secondPrime + 4 * n, size_);
    if (anyBlock_) closeBlock(block == previousBlock + 1);
    // The current block becomes the previous one.
    for (std::size_t k = 0; k < n; ++k) {
      firstPrime[n + k] = current1[k];
      secondPrime[n + k] = current2[k];
    }
    anyBlock_ = true;
    previousBlock = block;
    if (!meter.add(blockWork)) {
      anyBlock_ = false;
      return false;
    }
  }
  if (anyBlock_) closeBlock(false);
  anyBlock_ = false;
  return true;
}

const std::uint64_t* LagTransform::finish() {
  const int m = halfWidth_;
  if (!storage_) return nullptr;
  std::uint64_t* counts = lagCounts_.get();
  const std::size_t n = static_cast<std::size_t>(size_);
  std::uint32_t* firstPrime = storage_.get();
  std::uint32_t* secondPrime = storage_.get() + Field::kArrays * n;
  // The residues at lags 0 .. M, in the block slots, which are free now.
  std::uint32_t* residue1 = firstPrime + n;
  std::uint32_t* residue2 = secondPrime + n;
  invert<kFirstPrime>(firstPrime + 3 * n, firstPrime + 2 * n, firstPrime,
                      firstPrime + 4 * n, size_, m, residue1);
  invert<kSecondPrime>(secondPrime + 3 * n, secondPrime + 2 * n, secondPrime,
                       secondPrime + 4 * n, size_, m, residue2);
  // count = r1 + p1 * t with t = (r2 - r1) / p1 modulo p2, below p1 * p2.
  using F2 = Modulo<kSecondPrime>;
  const std::uint32_t inverseFirst =
      F2::power(kFirstPrime % kSecondPrime, kSecondPrime - 2);
  for (int d = 0; d <= m; ++d) {
    const std::uint32_t r1 = residue1[d];
    const std::uint32_t r2 = residue2[d];
    const std::uint32_t t = F2::mul(F2::sub(r2, r1 % kSecondPrime), inverseFirst);
    counts[d] = r1 + static_cast<std::uint64_t>(kFirstPrime) * t;
  }
  return counts;
}

}  // namespace vantorel
