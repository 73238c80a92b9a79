// The fast smoothing paths against the plain direct form, bit for bit.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "scoring/spike_correlogram.h"
#include "signal/gaussian_smooth.h"
#include "tests/support/synthetic_neurons.h"

namespace vantorel {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Restores the default path however a test ends.
class PathGuard {
 public:
  explicit PathGuard(SmoothingPath path) { EXPECT_EQ(setSmoothingPath(path), 0); }
  ~PathGuard() { setSmoothingPath(SmoothingPath::kFastest); }
  PathGuard(const PathGuard&) = delete;
  PathGuard& operator=(const PathGuard&) = delete;
};

std::vector<std::uint32_t> bitsOf(const std::vector<float>& values) {
  std::vector<std::uint32_t> bits(values.size());
  if (!values.empty()) std::memcpy(bits.data(), values.data(), values.size() * sizeof(float));
  return bits;
}

// Index of the first output whose bits differ, or -1.
long firstDifference(const std::vector<float>& a, const std::vector<float>& b) {
  const std::vector<std::uint32_t> x = bitsOf(a), y = bitsOf(b);
  if (x.size() != y.size()) return 0;
  for (size_t i = 0; i < x.size(); ++i)
    if (x[i] != y[i]) return static_cast<long>(i);
  return -1;
}

std::vector<float> smoothedBy(SmoothingPath path, const std::vector<float>& x, float sigma,
                              int* status = nullptr) {
  PathGuard guard(path);
  std::vector<float> out(x.size(), -7.0f);
  const int s = gaussianSmooth(x.data(), out.data(), static_cast<int>(x.size()), sigma);
  if (status != nullptr) *status = s;
  return out;
}

// Every fast path gives the reference's bits for input x and sigma.
void expectSameBits(const std::vector<float>& x, float sigma, const std::string& what) {
  int referenceStatus = 0;
  const std::vector<float> reference =
      smoothedBy(SmoothingPath::kReference, x, sigma, &referenceStatus);
  for (SmoothingPath path : {SmoothingPath::kFastest, SmoothingPath::kPortable}) {
    int status = 0;
    const std::vector<float> fast = smoothedBy(path, x, sigma, &status);
    const char* name = path == SmoothingPath::kFastest ? "fastest" : "portable";
    EXPECT_EQ(status, referenceStatus) << what << " " << name;
    const long at = firstDifference(fast, reference);
    EXPECT_EQ(at, -1) << what << " " << name << " n=" << x.size() << " sigma=" << sigma
                      << (at >= 0 ? " fast " + std::to_string(fast[static_cast<size_t>(at)]) +
                                        " plain " +
                                        std::to_string(reference[static_cast<size_t>(at)])
                                  : std::string());
  }
}

int halfWidthOf(float sigma) { return roundToInt(static_cast<float>(3.0 * sigma)); }

// Strong and light widths of a scorer at fs Hz for the band 4 .. 100 Hz.
float strongSigma(double fs) { return static_cast<float>((fs * 0.001) * (268.0 / (4.0 * 1.5))); }
float lightSigma(double fs) { return static_cast<float>((fs * 0.001) * (134.0 / (100.0 * 1.5))); }

std::vector<float> randomDense(int n, std::mt19937& rng) {
  std::uniform_real_distribution<float> value(-5.0f, 5.0f);
  std::vector<float> x(static_cast<size_t>(n));
  for (float& v : x) v = value(rng);
  return x;
}

// Mostly zeros, the rest small counts, as in a correlogram.
std::vector<float> randomSparse(int n, double density, std::mt19937& rng) {
  std::uniform_real_distribution<double> coin(0.0, 1.0);
  std::uniform_int_distribution<int> count(1, 9);
  std::vector<float> x(static_cast<size_t>(n), 0.0f);
  for (float& v : x)
    if (coin(rng) < density) v = static_cast<float>(count(rng));
  return x;
}

TEST(GaussianSmoothFast, PathSwitch) {
  EXPECT_EQ(smoothingPath(), SmoothingPath::kFastest);
  {
    PathGuard guard(SmoothingPath::kPortable);
    EXPECT_EQ(smoothingPath(), SmoothingPath::kPortable);
    EXPECT_EQ(setSmoothingPath(static_cast<SmoothingPath>(7)), -1);
    EXPECT_EQ(smoothingPath(), SmoothingPath::kPortable);
  }
  EXPECT_EQ(smoothingPath(), SmoothingPath::kFastest);
  std::printf("kFastest uses %s here\n", smoothingUsesAvx2() ? "AVX2 + FMA" : "the portable form");
}

TEST(GaussianSmoothFast, RandomDenseSignals) {
  std::mt19937 rng(20261222);
  // Block edges (32 outputs), odd sizes, primes, and the scorer's widths.
  const int sizes[] = {1, 2, 3, 5, 31, 32, 33, 64, 97, 257, 1000, 2049};
  const float sigmas[] = {0.17f, 0.2f, 0.5f, 1.0f, 1.7f, 3.3f, 10.0f, 44.0f,
                          lightSigma(1000.0), strongSigma(1000.0)};
  for (int n : sizes)
    for (float sigma : sigmas) expectSameBits(randomDense(n, rng), sigma, "dense");
}

TEST(GaussianSmoothFast, RandomSparseSignals) {
  std::mt19937 rng(7);
  const double densities[] = {0.0, 0.001, 0.01, 0.05, 0.2, 0.6, 0.97};
  for (int n : {33, 500, 2049, 4097})
    for (double density : densities)
      for (float sigma : {1.0f, 6.0f, strongSigma(1000.0), strongSigma(2000.0)})
        expectSameBits(randomSparse(n, density, rng), sigma,
                       "sparse density " + std::to_string(density));
}

TEST(GaussianSmoothFast, SignedZerosAndTinyValues) {
  std::mt19937 rng(99);
  std::vector<float> x = randomSparse(700, 0.05, rng);
  // Negative zeros must be skipped like positive ones; denormal and huge
  // samples make products near the ends of the float range.
  for (size_t i = 0; i < x.size(); i += 3)
    if (x[i] == 0.0f) x[i] = -0.0f;
  x[100] = std::numeric_limits<float>::denorm_min();
  x[101] = -std::numeric_limits<float>::denorm_min();
  x[350] = std::numeric_limits<float>::max();
  x[351] = -std::numeric_limits<float>::max();
  x[600] = 1.0e-30f;
  for (float sigma : {0.4f, 2.0f, 30.0f}) expectSameBits(x, sigma, "signed zeros");
  // A sample that cancels a neighbour exactly: the sum passes through +0.
  std::vector<float> cancel(200, 0.0f);
  cancel[90] = 3.0f;
  cancel[91] = -3.0f;
  expectSameBits(cancel, 0.3f, "cancellation");
}

TEST(GaussianSmoothFast, WideDynamicRangeShowsTheSummationOrder) {
  // With samples of comparable size the double sums of any order round to
  // the same float. Here huge terms cancel and small ones are absorbed, so
  // a different order of the terms changes the stored result.
  std::mt19937 rng(31);
  std::uniform_real_distribution<float> mantissa(1.0f, 2.0f);
  std::uniform_int_distribution<int> exponent(-30, 30);
  std::uniform_int_distribution<int> sign(0, 1);
  std::uniform_real_distribution<double> coin(0.0, 1.0);
  for (double density : {1.0, 0.1}) {
    std::vector<float> x(600, 0.0f);
    for (float& v : x)
      if (coin(rng) < density)
        v = (sign(rng) ? -1.0f : 1.0f) * mantissa(rng) * std::pow(10.0f, exponent(rng));
    for (float sigma : {1.0f, 5.0f, 20.0f}) expectSameBits(x, sigma, "wide range");
  }
  // Equal weights at offsets +-d cancel X exactly; a small sample before
  // them is absorbed only when it is added first, as in ascending order.
  // Sparse, and on a dense ramp (output 35 then keeps only the terms after
  // the pair, which differ from those before it).
  std::vector<float> cancel(64, 0.0f);
  std::vector<float> ramp(64);
  for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = 1.0f + 0.01f * static_cast<float>(i);
  for (std::vector<float>* x : {&cancel, &ramp}) {
    (*x)[20] = 1.0f;
    (*x)[30] = 1.0e30f;
    (*x)[40] = -1.0e30f;
    for (float sigma : {4.0f, 8.0f}) expectSameBits(*x, sigma, "absorbed then cancelled");
  }
}

TEST(GaussianSmoothFast, RealCorrelograms) {
  // Autocorrelograms of a 10 Hz and a 50 Hz neuron: nearly dense at 1 kHz,
  // mostly zeros at 8 kHz, with a large centre bin.
  struct Case {
    double fs;
    int halfWidth;
    double rhythmHz;
  };
  const Case cases[] = {{1000.0, 1024, 10.0}, {1000.0, 1024, 50.0}, {8000.0, 8192, 10.0},
                        {8000.0, 8192, 50.0}};
  for (const Case& c : cases) {
    synthetic::PhaseLockedNeuron neuron;
    neuron.rhythmHz = c.rhythmHz;
    const TrialSet set = synthetic::phaseLockedTrials(neuron, c.fs, 3.0, 3, 41);
    int error = -1;
    SpikeCorrelogram correlogram(c.halfWidth, synthetic::trialSamples(c.fs, 3.0), error);
    ASSERT_EQ(error, 0);
    const int n = 2 * c.halfWidth + 1;
    std::vector<float> average(static_cast<size_t>(n), 0.0f);
    for (int i = 0; i < set.count(); ++i) {
      correlogram.accumulate(set.trains()[i], set.counts()[i], set.trains()[i], set.counts()[i], 0);
      const std::vector<float> bins(correlogram.bins(), correlogram.bins() + n);
      const std::string what = "correlogram fs=" + std::to_string(c.fs) + " rhythm=" +
                               std::to_string(c.rhythmHz) + " trial " + std::to_string(i);
      expectSameBits(bins, strongSigma(c.fs), what + " strong");
      expectSameBits(bins, lightSigma(c.fs), what + " light");
      for (int k = 0; k < n; ++k) average[static_cast<size_t>(k)] += bins[static_cast<size_t>(k)];
    }
    for (float& v : average) v = static_cast<float>(static_cast<double>(v) / 9.0);
    expectSameBits(average, strongSigma(c.fs), "averaged correlogram");
  }
}

TEST(GaussianSmoothFast, ImpulsesNearBothEdges) {
  // An impulse near an edge reaches the outputs both directly and through
  // the mirror; positions around H, around block boundaries and at the ends.
  for (int n : {40, 129, 300}) {
    for (float sigma : {1.0f, 4.0f, 12.0f}) {
      const int h = halfWidthOf(sigma);
      const int spots[] = {0, 1, 2, h - 1, h, h + 1, 31, 32, n - 33, n - 32,
                           n - 2 - h, n - 1 - h, n - h, n - 3, n - 2, n - 1};
      for (int at : spots) {
        if (at < 0 || at >= n) continue;
        std::vector<float> x(static_cast<size_t>(n), 0.0f);
        x[static_cast<size_t>(at)] = 1.0f;
        expectSameBits(x, sigma, "impulse at " + std::to_string(at));
        // The same on a dense background, so the dense form sees the edges.
        std::vector<float> ramp(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i) ramp[static_cast<size_t>(i)] = 0.5f + 0.01f * i;
        ramp[static_cast<size_t>(at)] = 40.0f;
        expectSameBits(ramp, sigma, "spike on a ramp at " + std::to_string(at));
      }
    }
  }
}

TEST(GaussianSmoothFast, ZeroHalfWidth) {
  std::mt19937 rng(3);
  std::vector<float> x = randomSparse(70, 0.3, rng);
  x[5] = -2.5f;
  // 1/6: 3 sigma is 0.5 exactly, H = 0. The denormal widths give a weight of
  // +inf, so zero samples become NaN in the plain form: nothing may skip them.
  const float sigmas[] = {0.1f, 1.0f / 6.0f, 1.0e-20f, 1.0e-39f,
                          std::numeric_limits<float>::denorm_min()};
  // Long zero runs too: a whole block without a nonzero sample.
  std::vector<float> runs(150, 0.0f);
  runs[3] = 1.0f;
  runs[120] = -4.0f;
  for (float sigma : sigmas) {
    ASSERT_EQ(halfWidthOf(sigma), 0) << sigma;
    expectSameBits(x, sigma, "H = 0");
    expectSameBits(runs, sigma, "H = 0, zero runs");
  }
}

TEST(GaussianSmoothFast, KernelAsWideAsOrWiderThanTheSignal) {
  std::mt19937 rng(11);
  // H >= n: the mirrored extension repeats; n = 1 sees its one sample at
  // every offset. 1e5 gives an extension of 6e5 samples (still blocked);
  // 4e5 gives one beyond the blocked forms' limit (plain form).
  for (int n : {1, 2, 3, 4, 7, 20, 33}) {
    for (float sigma : {1.0f, 3.0f, 7.0f, 11.0f, 50.0f}) {
      if (halfWidthOf(sigma) < n - 1) continue;
      expectSameBits(randomDense(n, rng), sigma, "H >= n dense");
      expectSameBits(randomSparse(n, 0.3, rng), sigma, "H >= n sparse");
    }
  }
  for (float sigma : {1.0e5f, 4.0e5f}) expectSameBits(randomDense(3, rng), sigma, "huge sigma");
}

TEST(GaussianSmoothFast, NonFiniteSamples) {
  std::mt19937 rng(5);
  struct Case {
    const char* what;
    std::vector<std::pair<int, float>> specials;
  };
  const Case cases[] = {
      {"one NaN", {{150, kNaN}}},
      {"NaN at both ends", {{0, kNaN}, {299, kNaN}}},
      {"one +inf", {{40, kInf}}},
      {"one -inf near the end", {{297, -kInf}}},
      {"+inf and -inf in one window", {{100, kInf}, {104, -kInf}}},
      {"inf then NaN", {{60, kInf}, {62, kNaN}}},
      {"NaN then -inf", {{60, kNaN}, {63, -kInf}}},
      {"negative NaN", {{10, -kNaN}}},
  };
  for (const Case& c : cases) {
    for (bool sparse : {false, true}) {
      std::vector<float> x = sparse ? randomSparse(300, 0.02, rng) : randomDense(300, rng);
      for (const auto& s : c.specials) x[static_cast<size_t>(s.first)] = s.second;
      for (float sigma : {0.3f, 2.0f, 9.0f})
        expectSameBits(x, sigma, std::string(c.what) + (sparse ? " sparse" : " dense"));
    }
  }
}

TEST(GaussianSmoothFast, NothingToDoAndRefusals) {
  const std::vector<float> x = {1.0f, 0.0f, 3.0f};
  const float refused[] = {0.0f, -0.0f, -1.0f, kNaN, kInf, -kInf, 1.0e9f, 3.0e7f};
  for (SmoothingPath path : {SmoothingPath::kFastest, SmoothingPath::kPortable}) {
    for (float sigma : refused) {
      int status = 0;
      const std::vector<float> out = smoothedBy(path, x, sigma, &status);
      EXPECT_EQ(status, -1) << sigma;
      EXPECT_EQ(out, std::vector<float>(3, -7.0f)) << sigma;
    }
    PathGuard guard(path);
    float untouched = -7.0f;
    EXPECT_EQ(gaussianSmooth(x.data(), &untouched, 0, 1.0f), 0);
    EXPECT_EQ(gaussianSmooth(x.data(), &untouched, -5, 1.0f), 0);
    EXPECT_EQ(untouched, -7.0f);
  }
}

// One workspace through a sequence that changes length, density, finiteness
// and sigma (and comes back to an earlier sigma and a larger length): every
// call gives the plain form's bits, on both fast paths.
TEST(GaussianSmoothFast, ReusedWorkspaceGivesThePlainBits) {
  std::mt19937 rng(314);
  struct Step {
    int n;
    double density;  // 1: dense; negative: dense with an infinity
    float sigma;
  };
  const Step steps[] = {
      {2049, 0.02, strongSigma(1000.0)}, {2049, 1.0, strongSigma(1000.0)},
      {2049, 0.3, lightSigma(1000.0)},   {65537, 0.01, strongSigma(30000.0)},
      {65537, 1.0, strongSigma(30000.0)}, {500, 0.05, strongSigma(30000.0)},
      {97, -1.0, 3.3f},                  {2049, 0.02, strongSigma(1000.0)},
      {40, 0.5, 0.17f},                  {70000, 0.001, 10.0f},
      {33, 1.0, 10.0f},
      // The robust window's 5761 bins on either side of the densities below
      // which the nonzero samples are listed (about 9 % for the light width,
      // 45 % for the strong one), one after another through one workspace.
      {5761, 0.05, lightSigma(1000.0)},  {5761, 0.15, lightSigma(1000.0)},
      {5761, 0.87, strongSigma(1000.0)}, {5761, 0.3, strongSigma(1000.0)},
      {5761, 0.6, strongSigma(1000.0)},  {5761, 0.05, lightSigma(1000.0)}};
  std::vector<std::vector<float>> inputs, references;
  for (const Step& step : steps) {
    std::vector<float> x = step.density >= 1.0 || step.density < 0.0
                               ? randomDense(step.n, rng)
                               : randomSparse(step.n, step.density, rng);
    if (step.density < 0.0) x[10] = kInf;
    references.push_back(smoothedBy(SmoothingPath::kReference, x, step.sigma));
    inputs.push_back(std::move(x));
  }
  for (SmoothingPath path : {SmoothingPath::kFastest, SmoothingPath::kPortable}) {
    SmoothingWorkspace workspace;
    for (size_t i = 0; i < inputs.size(); ++i) {
      const Step& step = steps[i];
      PathGuard guard(path);
      std::vector<float> out(inputs[i].size(), -7.0f);
      EXPECT_EQ(gaussianSmooth(inputs[i].data(), out.data(), step.n, step.sigma, workspace), 0);
      EXPECT_EQ(firstDifference(out, references[i]), -1)
          << "n=" << step.n << " density " << step.density << " sigma " << step.sigma;
    }
    // A refused sigma leaves the output alone and the workspace usable.
    std::vector<float> x = randomDense(64, rng), out(64, -7.0f);
    {
      PathGuard guard(path);
      EXPECT_EQ(gaussianSmooth(x.data(), out.data(), 64, kNaN, workspace), -1);
      EXPECT_EQ(out[0], -7.0f);
      EXPECT_EQ(gaussianSmooth(x.data(), out.data(), 64, 2.0f, workspace), 0);
    }
    EXPECT_EQ(firstDifference(out, smoothedBy(SmoothingPath::kReference, x, 2.0f)), -1);
  }
}

// The largest output and outputs read in any order, through one workspace,
// against the plain form: signals of one sign (where outputs are formed on
// demand) and of both signs or with an infinity (where all are formed).
TEST(GaussianSmoothFast, PartialSmoothingReadsThePlainBits) {
  std::mt19937 rng(2718);
  struct Step {
    const char* what;
    std::vector<float> x;
    float sigma;
    bool partial;
  };
  std::vector<Step> steps;
  steps.push_back({"sparse counts", randomSparse(2049, 0.05, rng), strongSigma(1000.0), true});
  steps.push_back({"dense positive", randomDense(2049, rng), strongSigma(1000.0), false});
  for (float& v : steps.back().x) v = std::fabs(v);
  steps.back().partial = true;
  steps.push_back({"dense of both signs", randomDense(2049, rng), strongSigma(1000.0), false});
  steps.push_back({"30 kHz counts", randomSparse(65537, 0.02, rng), strongSigma(30000.0), true});
  std::vector<float> impulse(4097, 0.0f);
  impulse[4000] = 1e30f;
  impulse[10] = 3.0f;
  steps.push_back({"impulse near the end", impulse, 44.0f, true});
  std::vector<float> tiny(1000, 0.0f);
  for (size_t i = 0; i < tiny.size(); i += 7) tiny[i] = 1e-42f * static_cast<float>(i % 5);
  steps.push_back({"subnormal samples", tiny, 10.0f, true});
  steps.push_back({"all zero", std::vector<float>(700, 0.0f), 30.0f, true});
  std::vector<float> withInf = randomSparse(600, 0.1, rng);
  withInf[300] = kInf;
  steps.push_back({"an infinity", withInf, 20.0f, false});
  std::vector<float> signedZeros = randomSparse(800, 0.1, rng);
  for (size_t i = 0; i < signedZeros.size(); i += 3)
    if (signedZeros[i] == 0.0f) signedZeros[i] = -0.0f;
  steps.push_back({"signed zeros", signedZeros, 15.0f, true});

  for (SmoothingPath path : {SmoothingPath::kFastest, SmoothingPath::kPortable}) {
    SmoothingWorkspace workspace;
    for (const Step& step : steps) {
      const std::vector<float> reference = smoothedBy(SmoothingPath::kReference, step.x, step.sigma);
      float plainTop = reference[0];
      for (float v : reference) plainTop = v > plainTop ? v : plainTop;
      PathGuard guard(path);
      const int n = static_cast<int>(step.x.size());
      std::vector<float> out(step.x.size(), -7.0f);
      PartialSmoothing partial(workspace);
      ASSERT_EQ(partial.begin(step.x.data(), out.data(), n, step.sigma), 0) << step.what;
      EXPECT_EQ(partial.partial(), step.partial) << step.what;
      const float top = partial.maximum();
      EXPECT_EQ(std::memcmp(&top, &plainTop, sizeof top), 0)
          << step.what << ": " << top << " vs " << plainTop;
      // Reads scattered over the signal, both ends included.
      std::uniform_int_distribution<int> index(0, n - 1);
      for (int k = 0; k < 200; ++k) {
        const int i = k == 0 ? 0 : k == 1 ? n - 1 : index(rng);
        const float v = partial.at(i);
        EXPECT_EQ(std::memcmp(&v, &reference[static_cast<size_t>(i)], sizeof v), 0)
            << step.what << " at " << i;
      }
    }
  }
  // On the plain path every output is written at once.
  PathGuard guard(SmoothingPath::kReference);
  SmoothingWorkspace workspace;
  PartialSmoothing partial(workspace);
  std::vector<float> out(2049, -7.0f);
  ASSERT_EQ(partial.begin(steps[0].x.data(), out.data(), 2049, steps[0].sigma), 0);
  EXPECT_FALSE(partial.partial());
  EXPECT_EQ(firstDifference(out, smoothedBy(SmoothingPath::kReference, steps[0].x, steps[0].sigma)),
            -1);
  EXPECT_EQ(partial.begin(steps[0].x.data(), out.data(), 2049, kNaN), -1);
}

}  // namespace
}  // namespace vantorel
