#include "scoring/correlogram_scorer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "scoring/peak_bounds.h"
#include "scoring/spike_correlogram.h"
#include "signal/gaussian_smooth.h"
#include "signal/windowed_spectrum.h"
#include "tests/support/synthetic_neurons.h"

namespace vantorel {
namespace {

constexpr float kFs = 1000.0f;

// Autocorrelogram (M = 512, n = 1025) of a neuron firing at 20 Hz rhythm.
std::vector<float> rhythmicCorrelogram(std::uint64_t seed = 3) {
  synthetic::Lcg rng(seed);
  std::vector<int> train;
  for (int trial = 0; trial < 8; ++trial) {
    const auto t = synthetic::sineModulatedTrain(rng, trial * 3000, 3000, kFs, 40.0, 20.0, 0.9);
    train.insert(train.end(), t.begin(), t.end());
  }
  int error = 0;
  SpikeCorrelogram correlogram(512, 3000, error);
  correlogram.accumulate(train.data(), static_cast<int>(train.size()), train.data(),
                         static_cast<int>(train.size()), 0);
  return std::vector<float>(correlogram.bins(), correlogram.bins() + 1025);
}

std::vector<float> smoothed(const std::vector<float>& x, float sigma) {
  std::vector<float> out(x.size());
  EXPECT_EQ(gaussianSmooth(x.data(), out.data(), static_cast<int>(x.size()), sigma), 0);
  return out;
}

bool isEmpty(const CorrelogramScorer& s) {
  return s.score() == kUnsetValue && s.frequency() == kUnsetValue &&
         s.flattened() == nullptr && s.spectrum() == nullptr && s.binCount() == -1;
}

TEST(BandBin, RoundsThroughFloatThenHalvesToEven) {
  struct Case {
    int n;
    float fs, edge;
    int expected;
  };
  const Case cases[] = {
      {1025, 1000.0f, 10.0f, 10},   // 10.25
      {1025, 1000.0f, 100.0f, 102}, // 102.5 once rounded to float: halves to even
      {1025, 1000.0f, 500.0f, 512}, // past the last spectrum bin, 511
      {1025, 1000.0f, 499.0f, 511},
      {2049, 1000.0f, 4.0f, 8},     // 8.196
  };
  for (const Case& c : cases) EXPECT_EQ(bandBin(c.n, c.fs, c.edge), c.expected) << c.edge;
}

TEST(FindBandPeak, StrictComparisonAndClampedUpperBin) {
  const float m[8] = {9, 1, 3, 7, 7, 2, 7, 8};
  struct Case {
    int lo, hi;
    Status status;
    float peak;
    int index;
  };
  const Case cases[] = {
      {1, 6, 0, 7.0f, 3},   // three equal largest: the lowest wins
      {4, 5, 0, 7.0f, 4},
      {2, 20, 0, 8.0f, 7},  // hi beyond the spectrum is clamped to h - 1
      {7, 7, 0, 8.0f, 7},
      {8, 9, -1, 0.0f, 8},  // lo outside the spectrum: no search
      {-1, 3, -1, 0.0f, -1},
      {5, 4, -1, 0.0f, 5},  // lo above hi
  };
  for (const Case& c : cases) {
    float peak = -5.0f;
    int index = -5;
    EXPECT_EQ(findBandPeak(m, 8, c.lo, c.hi, peak, index), c.status) << c.lo << ".." << c.hi;
    EXPECT_EQ(peak, c.peak) << c.lo << ".." << c.hi;
    EXPECT_EQ(index, c.index) << c.lo << ".." << c.hi;
  }
}

TEST(CorrelogramScorer, ScoresARhythmicCorrelogram) {
  const std::vector<float> x = rhythmicCorrelogram();
  CorrelogramScorer scorer(kFs);
  const float score = scorer.compute(x.data(), 1025, 5.0f, 100.0f);
  ASSERT_GT(score, 0.0f);
  EXPECT_EQ(score, scorer.score());
  ASSERT_NE(scorer.spectrum(), nullptr);
  ASSERT_NE(scorer.flattened(), nullptr);
  EXPECT_EQ(scorer.binCount(), 1025);

  // The spectrum is that of the first 2h = 1024 flattened bins, not of all n.
  std::vector<float> expected(512);
  ASSERT_EQ(windowedSpectrum(scorer.flattened(), expected.data(), 1024), 0);
  EXPECT_EQ(std::vector<float>(scorer.spectrum(), scorer.spectrum() + 512), expected);
  std::vector<float> allBins(512);
  ASSERT_EQ(windowedSpectrum(scorer.flattened(), allBins.data(), 1025), 0);
  EXPECT_NE(expected, allBins);

  // Score: band peak over the mean of all 512 magnitudes, zero frequency included.
  double sum = 0.0;
  for (float v : expected) sum += v;
  const float mean = static_cast<float>(sum / 512.0);
  float peak = 0.0f;
  int index = 0;
  ASSERT_EQ(findBandPeak(expected.data(), 512, 5, 102, peak, index), 0);
  EXPECT_EQ(score, static_cast<float>(double(peak) / double(mean)));
  EXPECT_EQ(scorer.frequency(), static_cast<float>(1000.0 * 0.5 * index / 512.0));
  // The 20 Hz rhythm is found within one bin (bin width 1000/1024 Hz).
  EXPECT_NEAR(scorer.frequency(), 20.0f, 1000.0f / 1024.0f);
}

TEST(CorrelogramScorer, FlattensBetweenTheStrongBoundsWithLightValues) {
  const std::vector<float> x = rhythmicCorrelogram();
  struct Case {
    float fmin, fmax, sigmaLight, sigmaStrong;
  };
  // At 1 kHz: Fmax 100 gives 134/150 samples; Fmax 40 gives 134/60, capped
  // at 2.0; Fmin 10 gives 268/15.
  const Case cases[] = {{10.0f, 100.0f, static_cast<float>(134.0 / 150.0), static_cast<float>(268.0 / 15.0)},
                        {10.0f, 40.0f, 2.0f, static_cast<float>(268.0 / 15.0)},
                        {4.0f, 100.0f, static_cast<float>(134.0 / 150.0), static_cast<float>(268.0 / 6.0)}};
  for (const Case& c : cases) {
    CorrelogramScorer scorer(kFs);
    ASSERT_GE(scorer.compute(x.data(), 1025, c.fmin, c.fmax), 0.0f);
    const std::vector<float> light = smoothed(x, c.sigmaLight);
    const std::vector<float> strong = smoothed(x, c.sigmaStrong);
    float top = strong[0], low = strong[0];
    for (float v : strong) {
      top = std::max(top, v);
      low = std::min(low, v);
    }
    const double range = double(top) - double(low < 0 ? low : 0.0f);
    int left = 0, right = 0;
    ASSERT_EQ(findPeakBounds(strong.data(), 1025, 512, 10.0f,
                             static_cast<float>(1025.0 / range), left, right),
              0);
    ASSERT_LT(left, 512);
    ASSERT_GT(right, 512);
    const float plateau = static_cast<float>((double(light[left]) + double(light[right])) * 0.5);
    for (int i = 0; i < 1025; ++i) {
      const float want = (i >= left && i <= right) ? plateau : light[i];
      ASSERT_EQ(scorer.flattened()[i], want) << "bin " << i << " fmax " << c.fmax;
    }
  }
  // The cap is real: the uncapped width would give other light values.
  CorrelogramScorer scorer(kFs);
  scorer.compute(x.data(), 1025, 10.0f, 40.0f);
  EXPECT_NE(scorer.flattened()[0], smoothed(x, static_cast<float>(134.0 / 60.0))[0]);
}

TEST(CorrelogramScorer, LastOddBinDoesNotInfluenceTheResult) {
  // For odd n the transform covers the first 2h = n - 1 flattened bins: a
  // different last bin leaves the spectrum unchanged.
  const std::vector<float> x = rhythmicCorrelogram();
  CorrelogramScorer scorer(kFs);
  scorer.compute(x.data(), 1025, 5.0f, 100.0f);
  std::vector<float> flat(scorer.flattened(), scorer.flattened() + 1025);
  std::vector<float> a(512), b(512);
  windowedSpectrum(flat.data(), a.data(), 1024);
  flat[1024] = 1.0e6f;
  windowedSpectrum(flat.data(), b.data(), 1024);
  EXPECT_EQ(a, b);
  EXPECT_EQ(std::vector<float>(scorer.spectrum(), scorer.spectrum() + 512), a);
}

TEST(CorrelogramScorer, BandReachingHalfTheRateSearchesUpToTheLastBin) {
  // Fmax = 500 at n = 1025 gives hi = 512, one past the last bin 511. The
  // search still runs, over bins 10..511, instead of giving a score of 0.
  const std::vector<float> x = rhythmicCorrelogram();
  CorrelogramScorer scorer(kFs);
  const float score = scorer.compute(x.data(), 1025, 10.0f, 500.0f);
  ASSERT_GT(score, 0.0f);
  const float* m = scorer.spectrum();
  double sum = 0.0;
  for (int k = 0; k < 512; ++k) sum += m[k];
  float peak = 0.0f;
  int index = 0;
  ASSERT_EQ(findBandPeak(m, 512, 10, 511, peak, index), 0);
  EXPECT_EQ(score, static_cast<float>(double(peak) / double(static_cast<float>(sum / 512.0))));
  EXPECT_EQ(scorer.frequency(), static_cast<float>(1000.0 * 0.5 * index / 512.0));
  EXPECT_NEAR(scorer.frequency(), 20.0f, 1000.0f / 1024.0f);
}

TEST(CorrelogramScorer, FailuresLeaveTheScorerEmpty) {
  const std::vector<float> good = rhythmicCorrelogram();
  const std::vector<float> invalid(1025, kInvalidBin);
  const std::vector<float> zeros(1025, 0.0f);
  struct Case {
    const char* what;
    const float* values;
    int n;
    float fmin, fmax;
  };
  const float nan = std::nanf("");
  const Case cases[] = {
      {"invalid marks", invalid.data(), 1025, 5.0f, 100.0f},
      {"all zero", zeros.data(), 1025, 5.0f, 100.0f},
      {"absent", nullptr, 1025, 5.0f, 100.0f},
      {"no bins", good.data(), 0, 5.0f, 100.0f},
      {"Fmin above Fmax", good.data(), 1025, 100.0f, 5.0f},
      {"Fmin equal to Fmax", good.data(), 1025, 50.0f, 50.0f},
      {"Fmin zero", good.data(), 1025, 0.0f, 100.0f},
      {"Fmax above half the rate", good.data(), 1025, 5.0f, 501.0f},
      {"NaN edge", good.data(), 1025, nan, 100.0f},
      {"too few bins for a peak", good.data(), 2, 5.0f, 100.0f},
  };
  for (const Case& c : cases) {
    CorrelogramScorer scorer(kFs);
    // A successful computation first: nothing of it may survive the failure.
    ASSERT_GT(scorer.compute(good.data(), 1025, 5.0f, 100.0f), 0.0f);
    EXPECT_EQ(scorer.compute(c.values, c.n, c.fmin, c.fmax), -1.0f) << c.what;
    EXPECT_TRUE(isEmpty(scorer)) << c.what;
  }
}

TEST(CorrelogramScorer, ResetReportsWhetherItReleasedAnything) {
  CorrelogramScorer scorer(kFs);
  EXPECT_EQ(scorer.reset(), -1);
  EXPECT_TRUE(isEmpty(scorer));
  // A failure at the argument test leaves the flag set, with no arrays.
  scorer.compute(nullptr, 5, 5.0f, 100.0f);
  EXPECT_EQ(scorer.reset(), 0);
  EXPECT_EQ(scorer.reset(), -1);
  const std::vector<float> x = rhythmicCorrelogram();
  scorer.compute(x.data(), 1025, 5.0f, 100.0f);
  EXPECT_EQ(scorer.reset(), 0);
  EXPECT_TRUE(isEmpty(scorer));
}

TEST(CorrelogramScorer, FlatButValidCorrelogramUsesUnitScale) {
  // A constant positive correlogram: range 0, centre bin positive, so the
  // scale is 1 and scoring goes on; the spectrum of a constant has only the
  // window's shape, and the score is defined.
  const std::vector<float> flat(1025, 3.0f);
  CorrelogramScorer scorer(kFs);
  EXPECT_GE(scorer.compute(flat.data(), 1025, 5.0f, 100.0f), 0.0f);
  ASSERT_NE(scorer.flattened(), nullptr);
}

struct Scored {
  float score, frequency;
  std::vector<float> flattened, spectrum;
};

Scored scoredBy(CorrelogramScorer& scorer, const std::vector<float>& x, float fmin, float fmax) {
  const int n = static_cast<int>(x.size());
  Scored r;
  r.score = scorer.compute(x.data(), n, fmin, fmax);
  r.frequency = scorer.frequency();
  if (scorer.flattened() != nullptr) r.flattened.assign(scorer.flattened(), scorer.flattened() + n);
  if (scorer.spectrum() != nullptr) r.spectrum.assign(scorer.spectrum(), scorer.spectrum() + n / 2);
  return r;
}

bool sameBits(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() &&
         (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0);
}

// The plateau beyond the bounds: which bins, the clipping at the ends, the
// order of the sum (left side first, in double) and the one rounding.
TEST(LevelBeyondBounds, MeansTheLightBinsBeyondEachBoundClippedAtTheEnds) {
  const std::vector<float> ramp = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  // 2^54 + 1 is 2^54 in double: summed left side first the three bins give
  // 0, any other order 1 or 2^54 + 1 - 2^54.
  const float big = 18014398509481984.0f;  // 2^54
  const std::vector<float> order = {big, 1.0f, 5.0f, -big};
  struct Case {
    const char* what;
    const std::vector<float>* light;
    int left, right;
    float sigmaStrong;
    float want;
  };
  const Case cases[] = {
      {"both sides whole", &ramp, 4, 5, 2.0f, 5.5f},                    // 3 4 | 7 8
      {"left clipped at 0", &ramp, 1, 7, 3.2f, static_cast<float>(20.0 / 3.0)},  // 1 | 9 10
      {"right clipped at n - 1", &ramp, 6, 8, 2.0f, 7.0f},               // 5 6 | 10
      {"no bin on the left", &ramp, 0, 5, 2.4f, 7.5f},                   // - | 7 8
      {"no bin on the right", &ramp, 7, 9, 1.0f, 7.0f},                  // 7 | -
      {"every bin flattened", &ramp, 0, 9, 4.0f, 1.0f},                  // light[left]
      {"half rounds to even (2.5 -> 2)", &ramp, 4, 5, 2.5f, 5.5f},
      {"half rounds to even (3.5 -> 4)", &ramp, 4, 5, 3.5f, 5.5f},      // 1 2 3 4 | 7 8 9 10
      {"width below 1 is 1", &ramp, 4, 6, 0.3f, 6.0f},                  // 4 | 8
      {"left side first", &order, 2, 2, 2.0f, 0.0f},
  };
  for (const Case& c : cases) {
    const float got = levelBeyondBounds(c.light->data(), static_cast<int>(c.light->size()),
                                        c.left, c.right, c.sigmaStrong);
    EXPECT_EQ(std::memcmp(&got, &c.want, sizeof got), 0) << c.what << ": " << got;
  }
  EXPECT_EQ(beyondBoundsWidth(44.6667f), 45);
  EXPECT_EQ(beyondBoundsWidth(2.5f), 2);
  EXPECT_EQ(beyondBoundsWidth(3.5f), 4);
  EXPECT_EQ(beyondBoundsWidth(0.2f), 1);
  EXPECT_EQ(beyondBoundsWidth(std::nanf("")), 1);
}

// A small hand-made correlogram scored under both rules: the light copy
// beyond the stretch is the same, the stretch holds the mean of round(sigma
// strong) light bins beyond each bound under kBeyondBounds, and kBoundBins
// is the scorer's default, bit for bit.
TEST(CorrelogramScorer, PlateauBeyondTheBoundsHoldsTheLightMeanThere) {
  // 1 kHz, Fmin 40 Hz: sigma strong 268 / 60 = 4.47 bins, w = 4.
  constexpr int n = 129;
  struct Case {
    const char* what;
    float peak;      // the centre bin over a background of 2
    float ripple;    // a 25 Hz ripple's depth on the background
  };
  const Case cases[] = {{"tall peak", 40.0f, 0.5f}, {"low peak", 6.0f, 1.0f}, {"no ripple", 20.0f, 0.0f}};
  for (const Case& c : cases) {
    std::vector<float> x(n);
    for (int i = 0; i < n; ++i)
      x[i] = 2.0f + c.ripple * static_cast<float>(std::cos(2.0 * 3.141592653589793 * 25.0 * (i - 64) / 1000.0));
    x[64] = c.peak;
    x[63] = x[65] = c.peak * 0.5f;
    CorrelogramScorer plain(kFs), bounds(kFs), beyond(kFs);
    bounds.setPlateau(PlateauRule::kBoundBins);
    beyond.setPlateau(PlateauRule::kBeyondBounds);
    EXPECT_EQ(plain.plateau(), PlateauRule::kBoundBins);
    const Scored a = scoredBy(plain, x, 40.0f, 100.0f);
    const Scored b = scoredBy(bounds, x, 40.0f, 100.0f);
    const Scored f = scoredBy(beyond, x, 40.0f, 100.0f);
    ASSERT_GE(f.score, 0.0f) << c.what;
    EXPECT_TRUE(sameBits(a.flattened, b.flattened)) << c.what;
    EXPECT_EQ(std::memcmp(&a.score, &b.score, sizeof(float)), 0) << c.what;
    const int left = beyond.peakLeft(), right = beyond.peakRight();
    ASSERT_EQ(left, plain.peakLeft()) << c.what;
    ASSERT_EQ(right, plain.peakRight()) << c.what;
    ASSERT_GE(left, 4) << c.what;
    ASSERT_LE(right, n - 5) << c.what;
    const std::vector<float> light = smoothed(x, static_cast<float>(134.0 / 150.0));
    double sum = 0.0;
    for (int i = left - 4; i < left; ++i) sum += light[i];
    for (int i = right + 1; i <= right + 4; ++i) sum += light[i];
    const float level = static_cast<float>(sum / 8.0);
    for (int i = 0; i < n; ++i) {
      const float want = (i >= left && i <= right) ? level : light[i];
      ASSERT_EQ(f.flattened[i], want) << c.what << " bin " << i;
    }
    // With a ripple beyond the bounds the two rules' plateaus differ; on a
    // flat background both are the background.
    if (c.ripple > 0.0f)
      EXPECT_NE(f.flattened[64], a.flattened[64]) << c.what;
    else
      EXPECT_NEAR(f.flattened[64], a.flattened[64], 1e-5f) << c.what;
  }
}

// One scorer kept through correlograms of changing length, failures and
// bands gives, each time, the bits of a fresh scorer on the plain smoothing
// and the per-call spectrum.
TEST(CorrelogramScorer, KeptStorageGivesTheBitsOfFreshPlainScorers) {
  const std::vector<float> a = rhythmicCorrelogram(3), b = rhythmicCorrelogram(8);
  std::vector<float> longer(4097, 0.0f);
  for (size_t i = 0; i < longer.size(); ++i)
    longer[i] = a[(i * 7) % a.size()] + (i == 2048 ? 50.0f : 0.0f);
  const std::vector<float> shortOne(a.begin() + 500, a.begin() + 525);
  const std::vector<float> invalid(1025, kInvalidBin);
  // The robust form's window for trials of 3 s: 5761 bins, a spectrum of
  // 5760 points (no power of two), whose magnitudes come summed.
  std::vector<float> robustWindow(5761, 0.0f);
  for (size_t i = 0; i < robustWindow.size(); ++i)
    robustWindow[i] = b[(i * 5) % b.size()] + (i == 2880 ? 80.0f : 0.0f);
  struct Step {
    const std::vector<float>* x;
    float fmin, fmax;
  };
  const Step steps[] = {{&a, 5.0f, 100.0f},    {&longer, 5.0f, 100.0f}, {&invalid, 5.0f, 100.0f},
                        {&b, 5.0f, 100.0f},    {&b, 12.0f, 60.0f},      {&shortOne, 20.0f, 400.0f},
                        {&a, 5.0f, 100.0f},    {&robustWindow, 4.0f, 100.0f},
                        {&a, 5.0f, 500.0f}};
  CorrelogramScorer kept(kFs);
  int step = 0;
  for (const Step& s : steps) {
    const Scored got = scoredBy(kept, *s.x, s.fmin, s.fmax);
    setSmoothingPath(SmoothingPath::kReference);
    setSpectrumPath(SpectrumPath::kReference);
    CorrelogramScorer fresh(kFs);
    const Scored want = scoredBy(fresh, *s.x, s.fmin, s.fmax);
    setSmoothingPath(SmoothingPath::kFastest);
    setSpectrumPath(SpectrumPath::kCached);
    const std::string what = "step " + std::to_string(step++);
    EXPECT_EQ(std::memcmp(&got.score, &want.score, sizeof(float)), 0) << what;
    EXPECT_EQ(std::memcmp(&got.frequency, &want.frequency, sizeof(float)), 0) << what;
    EXPECT_TRUE(sameBits(got.flattened, want.flattened)) << what;
    EXPECT_TRUE(sameBits(got.spectrum, want.spectrum)) << what;
  }
  // The invalid step failed and the others scored.
  EXPECT_EQ(scoredBy(kept, invalid, 5.0f, 100.0f).score, -1.0f);
  EXPECT_TRUE(isEmpty(kept));
  EXPECT_GT(scoredBy(kept, a, 5.0f, 100.0f).score, 0.0f);
  kept.release();
  EXPECT_TRUE(isEmpty(kept));
  EXPECT_GT(scoredBy(kept, b, 5.0f, 100.0f).score, 0.0f);
}

}  // namespace
}  // namespace vantorel
