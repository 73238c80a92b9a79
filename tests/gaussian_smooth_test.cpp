/*
 * Checks gaussianSmooth, and on random signals also gaussianSmoothReference, against sums worked
 * out here by the slowest direct route. The oracle combines the weight formula with a step-by-step
 * walk over the mirrored signal, while a small wrapper runs the library call and insists on status
 * 0. Most comparisons are exact, so the rounding steps here are part of the expected result:
 * weights rounded to float, products added in double by ascending offset, one final rounding to
 * float. Known decimal values guard against both sides sharing a wrong formula.
 */
#include "signal/gaussian_smooth.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <random>
#include <vector>

namespace vantorel {
namespace {

// Weight at offset j, as the smoothing stores it.
float weight(int j, float sigma) {
  const double s = sigma;
  return static_cast<float>(std::exp(-(double(j) * j) / (2.0 * s * s)) *
                            (1.0 / (std::sqrt(6.283185307179586) * s)));
}

// Index of the mirrored extension found by walking |k| steps and bouncing
// off both ends: independent of the modulo arithmetic of the library.
int bounce(int k, int n) {
  // With one sample both directions leave the range, so a single turn would still step to -1.
  if (n == 1) return 0;
  int position = 0;
  int direction = k >= 0 ? 1 : -1;
  for (int step = 0; step < std::abs(k); ++step) {
    // Turning before the step keeps an end sample from being repeated: for n = 3, k = -1 gives 1,
    // and k = 3 walks 1, 2, 1.
    if (position + direction < 0 || position + direction >= n) direction = -direction;
    position += direction;
  }
  return position;
}

std::vector<float> oracle(const std::vector<float>& x, float sigma) {
  const int n = static_cast<int>(x.size());
  // The cast to float decides ties. For sigma = 1/6 the double product is just above 0.5 and would
  // round to 1; as a float it is exactly 0.5, which goes to the even 0.
  const int h = static_cast<int>(std::nearbyint(static_cast<float>(3.0 * sigma)));
  std::vector<float> out(x.size());
  for (int i = 0; i < n; ++i) {
    double sum = 0.0;
    for (int j = -h; j <= h; ++j) {
      sum += double(weight(j, sigma)) * double(x[static_cast<size_t>(bounce(i + j, n))]);
    }
    out[static_cast<size_t>(i)] = static_cast<float>(sum);
  }
  return out;
}

std::vector<float> smooth(const std::vector<float>& x, float sigma) {
  // The -7 fill makes an output that was never written stand out in the comparisons.
  std::vector<float> out(x.size(), -7.0f);
  EXPECT_EQ(gaussianSmooth(x.data(), out.data(), static_cast<int>(x.size()), sigma), 0);
  return out;
}

TEST(GaussianSmooth, ConstantSignalGivesTheKernelSumEverywhere) {
  // sigma 0.5: H = 2, weights 2/sqrt(2 pi) * {e^-8, e^-2, 1, e^-2, e^-8}.
  const float w[5] = {weight(-2, 0.5f), weight(-1, 0.5f), weight(0, 0.5f),
                      weight(1, 0.5f), weight(2, 0.5f)};
  EXPECT_NEAR(w[2], 0.7978846f, 1e-6);
  EXPECT_NEAR(w[1], 0.1079819f, 1e-6);
  EXPECT_NEAR(w[0], 2.676e-4f, 1e-6);
  double sum = 0.0;
  for (float v : w) sum += v;
  // Mirroring a constant yields the same constant, so the edges get the full kernel sum too. It is
  // about 1.0144, as the weights are not normalised.
  const std::vector<float> out = smooth(std::vector<float>(5, 1.0f), 0.5f);
  for (float v : out) {
    EXPECT_EQ(v, static_cast<float>(sum));
    EXPECT_NEAR(v, 1.0144f, 1e-4);
  }

  // sigma 1: H = 3, the sum of the seven weights is just under 1.
  double sum7 = 0.0;
  for (int j = -3; j <= 3; ++j) sum7 += weight(j, 1.0f);
  for (float v : smooth(std::vector<float>(9, 1.0f), 1.0f)) {
    EXPECT_EQ(v, static_cast<float>(sum7));
    EXPECT_LT(v, 1.0f);
    EXPECT_GT(v, 0.99f);
  }
}

TEST(GaussianSmooth, ImpulseShowsTheMirroredTails) {
  const std::vector<float> out = smooth({0, 0, 1, 0, 0}, 0.5f);
  const float w0 = weight(0, 0.5f), w1 = weight(1, 0.5f), w2 = weight(2, 0.5f);
  // The outer two receive the reflected tail twice; the end samples are not
  // repeated by the reflection.
  EXPECT_EQ(out[0], static_cast<float>(double(w2) + double(w2)));
  // Output 1 would meet the impulse through the mirror only at offset -3, beyond H = 2, so one
  // weight remains.
  EXPECT_EQ(out[1], w1);
  EXPECT_EQ(out[2], w0);
  EXPECT_EQ(out[3], w1);
  EXPECT_EQ(out[4], static_cast<float>(double(w2) + double(w2)));
}

TEST(GaussianSmooth, RampMatchesKnownValues) {
  // The mirror pulls the ends inward: output 0 is about 0.798 * 1 + 2 * 0.108 * 2 = 1.23.
  const std::vector<float> out = smooth({1, 2, 3, 4, 5}, 0.5f);
  const float expected[5] = {1.23f, 2.03f, 3.04f, 4.06f, 4.85f};
  for (int i = 0; i < 5; ++i) EXPECT_NEAR(out[i], expected[i], 0.006f) << i;
  EXPECT_EQ(out, oracle({1, 2, 3, 4, 5}, 0.5f));
}

TEST(GaussianSmooth, ZeroHalfWidthScalesByTheSingleWeight) {
  // 3 * (1/6) is 0.5 in single precision, which rounds to H = 0.
  const float sigma = 1.0f / 6.0f;
  ASSERT_EQ(static_cast<float>(3.0 * sigma), 0.5f);
  const float w0 = weight(0, sigma);
  EXPECT_NEAR(w0, 6.0 / std::sqrt(6.283185307179586), 1e-5);
  const std::vector<float> x = {1.0f, -2.0f, 0.25f, 8.0f};
  const std::vector<float> out = smooth(x, sigma);
  for (size_t i = 0; i < x.size(); ++i)
    EXPECT_EQ(out[i], static_cast<float>(double(w0) * double(x[i])));
}

TEST(GaussianSmooth, MatchesTheOracleOnRandomSignals) {
  std::mt19937 rng(12345);
  std::uniform_real_distribution<float> value(-3.0f, 3.0f);
  const float sigmas[] = {0.2f, 0.5f, 1.0f, 1.7f, 3.3f, 8.0f};
  for (int n : {1, 2, 3, 5, 8, 17, 64, 101}) {
    for (float sigma : sigmas) {
      std::vector<float> x(static_cast<size_t>(n));
      for (float& v : x) v = value(rng);
      // Exact equality also pins the order of summation, and short signals with sigma 8 (H = 24)
      // bounce many times.
      EXPECT_EQ(smooth(x, sigma), oracle(x, sigma)) << "n=" << n << " sigma=" << sigma;
      std::vector<float> ref(x.size());
      ASSERT_EQ(gaussianSmoothReference(x.data(), ref.data(), n, sigma), 0);
      EXPECT_EQ(ref, oracle(x, sigma));
    }
  }
}

TEST(GaussianSmooth, KernelWiderThanTheSignalMirrorsAgain) {
  // H = 6 on three samples: the extension keeps bouncing between the ends.
  const std::vector<float> x = {1.0f, 10.0f, 100.0f};
  EXPECT_EQ(smooth(x, 2.0f), oracle(x, 2.0f));
  // One sample: every offset lands on it.
  double sum = 0.0;
  for (int j = -6; j <= 6; ++j) sum += double(weight(j, 2.0f)) * 4.0;
  EXPECT_EQ(smooth({4.0f}, 2.0f)[0], static_cast<float>(sum));
}

TEST(GaussianSmooth, NothingToDoAndRefusals) {
  // Refused calls must leave these values untouched, while a length of zero or less counts as
  // success.
  float out[3] = {-7.0f, -7.0f, -7.0f};
  const float in[3] = {1.0f, 2.0f, 3.0f};
  EXPECT_EQ(gaussianSmooth(in, out, 0, 1.0f), 0);
  EXPECT_EQ(gaussianSmooth(in, out, -4, 1.0f), 0);
  const float bad[] = {0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN(),
                       std::numeric_limits<float>::infinity(), 1.0e9f};
  for (float sigma : bad) EXPECT_EQ(gaussianSmooth(in, out, 3, sigma), -1) << sigma;
  for (float v : out) EXPECT_EQ(v, -7.0f);
}

TEST(GaussianSmooth, NonFiniteSamplesPropagate) {
  const float inf = std::numeric_limits<float>::infinity();
  // H = 2, so the infinity at 3 reaches only outputs 1 to 5. Output 0 reads samples 0 to 2,
  // mirrored, and stays exactly 0.
  const std::vector<float> out = smooth({0, 0, 0, inf, 0, 0, 0, 0, 0, 0}, 0.5f);
  EXPECT_EQ(out[0], 0.0f);
  EXPECT_EQ(out[3], inf);
  EXPECT_EQ(out[9], 0.0f);
}

}  // namespace
}  // namespace vantorel
