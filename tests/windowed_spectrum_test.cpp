/*
 * Checks windowedSpectrum against worked values for short signals, against a direct quadratic-time
 * transform for random ones, and bit for bit between its plain form and the forms that take a
 * SpectrumWorkspace. Plain-form tests that expect output go through the spectrum helper, which
 * checks the return code and guard elements and hands back the n / 2 magnitudes. The workspace
 * tests run many calls on one workspace, so state left from an earlier length would show as
 * differing bits.
 */
#include "signal/windowed_spectrum.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace vantorel {
namespace {

// Direct DFT of the Blackman-windowed signal, normalised by the integer n/2.
std::vector<double> directSpectrum(const std::vector<float>& x) {
  const int n = static_cast<int>(x.size());
  const double pi = 3.14159265358979323846;
  std::vector<double> out(static_cast<size_t>(n / 2));
  for (int k = 0; k < n / 2; ++k) {
    double re = 0.0, im = 0.0;
    for (int j = 0; j < n; ++j) {
      // The weights span n - 1 intervals symmetrically, so both ends come out at about zero: n = 5
      // gives 0, 0.34, 1, 0.34, 0. The divisor is zero at n = 1, but then n / 2 is 0 and the loops
      // never run.
      const double w = 0.42 - 0.5 * std::cos(2 * pi * j / (n - 1)) +
                       0.08 * std::cos(4 * pi * j / (n - 1));
      const double v = double(static_cast<float>(w * x[static_cast<size_t>(j)]));
      re += v * std::cos(2 * pi * j * k / n);
      im -= v * std::sin(2 * pi * j * k / n);
    }
    out[static_cast<size_t>(k)] = std::sqrt(re * re + im * im) / (n / 2);
  }
  return out;
}

std::vector<float> spectrum(const std::vector<float>& x) {
  // The two extra elements hold -5, a value no magnitude can take, so a write past the n / 2
  // outputs shows up.
  std::vector<float> out(x.size() / 2 + 2, -5.0f);
  EXPECT_EQ(windowedSpectrum(x.data(), out.data(), static_cast<int>(x.size())), 0);
  // Nothing from n/2 on is touched.
  EXPECT_EQ(out[x.size() / 2], -5.0f);
  EXPECT_EQ(out[x.size() / 2 + 1], -5.0f);
  out.resize(x.size() / 2);
  return out;
}

TEST(WindowedSpectrum, KnownSmallSignals) {
  struct Case {
    std::vector<float> signal;
    std::vector<double> expected;
    double tolerance;
  };
  // In the five-sample case the weighted samples are 0, 0.68, 3, 1.36, 0; they sum to 5.04, and
  // dividing by 2 gives 2.52.
  const Case cases[] = {
      // Window (0, 0.63, 0.63, 0): sum 1.26 / 2, and |0.63 (-i - 1)| / 2.
      {{1, 1, 1, 1}, {0.63, 0.63 * std::sqrt(2.0) / 2}, 0.005},
      {{1, 1, 1, 1, 1, 1, 1, 1}, {2.94 / 4, 0.50, 0.13, 5.77e-3}, 0.005},
      // Odd n: both outputs divided by the integer 2, not by 2.5.
      {{1, 2, 3, 4, 5}, {2.52, 1.84}, 0.005},
  };
  for (const Case& c : cases) {
    const std::vector<float> out = spectrum(c.signal);
    ASSERT_EQ(out.size(), c.expected.size());
    for (size_t k = 0; k < out.size(); ++k)
      EXPECT_NEAR(out[k], c.expected[k], c.tolerance) << "n=" << c.signal.size() << " k=" << k;
  }
  // The smallest term above: 5.77e-3 within a tenth of a percent.
  EXPECT_NEAR(spectrum({1, 1, 1, 1, 1, 1, 1, 1})[3], 5.77e-3, 1e-5);
}

TEST(WindowedSpectrum, TwoSamplesFallOnTheWindowsZeroEnds) {
  const std::vector<float> out = spectrum({3.0f, 5.0f});
  ASSERT_EQ(out.size(), 1u);
  // The end weights, 0.42 - 0.5 + 0.08, cancel only up to double rounding, so a tiny residue is
  // allowed instead of exact zero.
  EXPECT_LT(std::fabs(out[0]), 1e-15);
}

// Length 1 is valid but has 1 / 2 = 0 outputs, so it succeeds without writing; lengths below 1
// return -1.
TEST(WindowedSpectrum, SizesWithoutOutputs) {
  float out[2] = {-5.0f, -5.0f};
  const float in[2] = {1.0f, 2.0f};
  EXPECT_EQ(windowedSpectrum(in, out, 1), 0);
  EXPECT_EQ(windowedSpectrum(in, out, 0), -1);
  EXPECT_EQ(windowedSpectrum(in, out, -3), -1);
  EXPECT_EQ(out[0], -5.0f);
  EXPECT_EQ(out[1], -5.0f);
}

TEST(WindowedSpectrum, MatchesTheDirectTransform) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> value(-2.0f, 2.0f);
  for (int n : {3, 4, 7, 16, 17, 31, 64, 97, 128, 257}) {
    std::vector<float> x(static_cast<size_t>(n));
    for (float& v : x) v = value(rng);
    const std::vector<float> out = spectrum(x);
    const std::vector<double> expected = directSpectrum(x);
    for (size_t k = 0; k < out.size(); ++k)
      EXPECT_NEAR(out[k], expected[k], 1e-5 * (1.0 + expected[k])) << "n=" << n << " k=" << k;
  }
}

TEST(WindowedSpectrum, SinusoidPeaksAtItsTermScaledByTheMeanWeight) {
  const int n = 1024;
  std::vector<float> x(n);
  for (int j = 0; j < n; ++j)
    x[static_cast<size_t>(j)] = static_cast<float>(2.0 * std::cos(2 * 3.14159265358979 * 64 * j / n));
  const std::vector<float> out = spectrum(x);
  size_t best = 0;
  for (size_t k = 1; k < out.size(); ++k)
    if (out[k] > out[best]) best = k;
  EXPECT_EQ(best, 64u);
  // A cosine of amplitude 2 puts half of it, 1, times the sum of the weights into its term. That
  // sum is 0.42 * 1023 = 429.66, and dividing by 512 gives about 0.839, within the tolerance of
  // 0.84.
  EXPECT_NEAR(out[64], 2.0 * 0.42, 0.01);
}

TEST(WindowedSpectrum, NonFiniteSamplesPropagate) {
  std::vector<float> x(16, 1.0f);
  x[5] = std::nanf("");
  for (float v : spectrum(x)) EXPECT_TRUE(std::isnan(v));
}

// A workspace prepared once gives, spectrum after spectrum and across
// changes of length, the plain form's bits, and the sum of its magnitudes
// that it forms beside them is theirs in index order; NaN and infinity
// included. Lengths that four does not divide leave tails to the wide paths.
TEST(SpectrumWorkspace, SameBitsAsThePlainFormAcrossLengthsAndReuse) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> value(-3.0f, 3.0f);
  SpectrumWorkspace workspace;
  EXPECT_EQ(workspace.length(), 0);
  // The order matters: repeated lengths reuse the workspace unchanged, 2048 to 3 and 65536 to 2048
  // shrink it, and the second round drops from 2048 to 1.
  const int lengths[] = {1, 2, 3, 5, 6, 7, 8, 17, 64, 64, 1000, 2048, 2048, 3, 5760, 65536, 2048};
  for (int round = 0; round < 2; ++round) {
    for (int n : lengths) {
      std::vector<float> x(static_cast<size_t>(n));
      for (float& v : x) v = value(rng);
      if (n == 1000) {
        x[10] = std::numeric_limits<float>::infinity();
        x[999] = 0.0f;
      }
      if (n == 17 && round == 1) x[4] = std::nanf("");
      const size_t half = static_cast<size_t>(n / 2);
      std::vector<float> plain(half + 1, -7.0f), cached(half + 1, -7.0f);
      ASSERT_EQ(windowedSpectrum(x.data(), plain.data(), n), 0);
      ASSERT_EQ(windowedSpectrum(x.data(), cached.data(), n, workspace), 0);
      EXPECT_EQ(workspace.length(), n);
      EXPECT_EQ(cached[half], -7.0f) << "n=" << n;
      // Bytes are compared because NaN is unequal even to itself, while 0 and -0 would pass as
      // equal.
      EXPECT_EQ(std::memcmp(plain.data(), cached.data(), half * sizeof(float)), 0)
          << "n=" << n << " round " << round;
      // Floating-point addition depends on order, so the expected sum is built from index 0
      // upwards in double.
      double inOrder = 0.0;
      for (size_t k = 0; k < half; ++k) inOrder += static_cast<double>(plain[k]);
      std::vector<float> summed(half + 1, -7.0f);
      // Starting at -1 shows that the call stores a sum even at length 1, where no magnitudes
      // exist and 0 is expected.
      double sum = -1.0;
      ASSERT_EQ(windowedSpectrum(x.data(), summed.data(), n, workspace, sum), 0);
      EXPECT_EQ(std::memcmp(plain.data(), summed.data(), half * sizeof(float)), 0) << "n=" << n;
      EXPECT_EQ(std::memcmp(&sum, &inOrder, sizeof sum), 0) << "n=" << n << " " << sum;
    }
  }
  workspace.release();
  EXPECT_EQ(workspace.length(), 0);
}

TEST(SpectrumWorkspace, RefusesLengthsBelowOneAndTheReferencePathMatches) {
  SpectrumWorkspace workspace;
  float in[4] = {1, 2, 3, 4};
  float out[2] = {-5.0f, -5.0f};
  EXPECT_EQ(windowedSpectrum(in, out, 0, workspace), -1);
  EXPECT_EQ(windowedSpectrum(in, out, -2, workspace), -1);
  EXPECT_EQ(out[0], -5.0f);
  EXPECT_EQ(workspace.prepare(0), -1);
  EXPECT_EQ(workspace.length(), 0);

  std::vector<float> x(256);
  for (size_t i = 0; i < x.size(); ++i) x[i] = static_cast<float>(std::sin(0.3 * i) + 0.01 * i);
  std::vector<float> cached(128), reference(128);
  ASSERT_EQ(windowedSpectrum(x.data(), cached.data(), 256, workspace), 0);
  ASSERT_EQ(setSpectrumPath(SpectrumPath::kReference), 0);
  EXPECT_EQ(spectrumPath(), SpectrumPath::kReference);
  ASSERT_EQ(windowedSpectrum(x.data(), reference.data(), 256, workspace), 0);
  // The path is set by a free function, not on the workspace, so it is put back here before the
  // test goes on.
  ASSERT_EQ(setSpectrumPath(SpectrumPath::kCached), 0);
  EXPECT_EQ(std::memcmp(cached.data(), reference.data(), sizeof(float) * 128), 0);
  // An unknown value is refused and leaves the current path in force.
  EXPECT_EQ(setSpectrumPath(static_cast<SpectrumPath>(9)), -1);
  EXPECT_EQ(spectrumPath(), SpectrumPath::kCached);
}

}  // namespace
}  // namespace vantorel
