#include "scoring/binned_trials.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/synthetic_neurons.h"

namespace vantorel {
namespace {

// 128-bit integers, wide enough for a stamp times 2^52 and a bin times a
// 53-bit mantissa.
__extension__ typedef __int128 Wide;

// Whether q w <= s < (q + 1) w holds exactly: w = mantissa 2^exponent with a
// whole 53-bit mantissa, compared in 128-bit integers.
bool exactlyInBin(int s, double w, long long q) {
  int exponent = 0;
  const double fraction = std::frexp(w, &exponent);
  const Wide mantissa = static_cast<Wide>(std::ldexp(fraction, 53));
  exponent -= 53;  // w = mantissa 2^exponent, exponent in -52 .. -22 here
  const int shift = -exponent;
  const Wide scaled = static_cast<Wide>(s) * (static_cast<Wide>(1) << shift);
  const Wide low = static_cast<Wide>(q) * mantissa;
  const Wide high = static_cast<Wide>(q + 1) * mantissa;
  return low <= scaled && scaled < high;
}

// Whether (Q - 1) w < L <= Q w holds exactly.
bool exactlyCovers(int length, double w, long long bins) {
  int exponent = 0;
  const double fraction = std::frexp(w, &exponent);
  const Wide mantissa = static_cast<Wide>(std::ldexp(fraction, 53));
  const int shift = 53 - exponent;
  const Wide scaled = static_cast<Wide>(length) * (static_cast<Wide>(1) << shift);
  return static_cast<Wide>(bins - 1) * mantissa < scaled &&
         scaled <= static_cast<Wide>(bins) * mantissa;
}

TEST(BinOfStamp, TheLargestBinWhoseStartIsNotAfterTheStamp) {
  struct Case {
    int stamp;
    double w;
    int bin;
  };
  const Case cases[] = {
      {0, 1.0, 0},           {7, 1.0, 7},          {-7, 1.0, -7},
      {19, 20.0, 0},         {20, 20.0, 1},        {-1, 20.0, -1},
      {-20, 20.0, -1},       {-21, 20.0, -2},      {24, 24.4140625, 0},
      {25, 24.4140625, 1},   {48, 24.4140625, 1},  {49, 24.4140625, 2},
      {INT_MAX, 1.0, INT_MAX}, {INT_MIN, 1.0, INT_MIN},
      {INT_MAX, 30.0, 71582788}, {INT_MIN, 30.0, -71582789},
      // Stamps whose quotient s / w rounds up to the next whole number, so
      // that floor(s / w) alone is one bin too far (found with exact
      // fractions).
      {136788896, 32000.0 * 0.0001, 42746529},
      {1951160841, 44100.0 * 0.002, 22122004},
      {356262291, 44100.0 * 0.0005, 16157019},
      {1709831970, 44100.0 * 0.001, 38771699},
  };
  for (const Case& c : cases) {
    int bin = 12345;
    ASSERT_TRUE(binOfStamp(c.stamp, c.w, bin)) << c.stamp << " " << c.w;
    EXPECT_EQ(bin, c.bin) << c.stamp << " at " << c.w;
    EXPECT_TRUE(exactlyInBin(c.stamp, c.w, bin)) << c.stamp << " at " << c.w;
  }
  // Those four really are off by one without the correction.
  EXPECT_EQ(std::floor(1709831970 / (44100.0 * 0.001)), 38771700.0);
  // Widths below a sample, or not finite: refused, the bin untouched.
  for (double w : {0.999, 0.0, -2.0, std::nan(""), static_cast<double>(INFINITY)}) {
    int bin = 5;
    EXPECT_FALSE(binOfStamp(10, w, bin)) << w;
    EXPECT_EQ(bin, 5);
  }
}

TEST(BinOfStamp, ExactForRandomStampsAndWidths) {
  synthetic::SplitMix64 random(11);
  for (int i = 0; i < 200000; ++i) {
    const double w = 1.0 + random.uniform() * std::ldexp(1.0, static_cast<int>(random.next() % 12));
    const int s = static_cast<int>(static_cast<std::uint32_t>(random.next()));
    int bin = 0;
    ASSERT_TRUE(binOfStamp(s, w, bin));
    ASSERT_TRUE(exactlyInBin(s, w, bin)) << s << " " << w << " " << bin;
  }
}

TEST(BinCountOf, TheFewestBinsThatCoverTheTrial) {
  struct Case {
    int length;
    double w;
    int bins;
  };
  const Case cases[] = {
      {3000, 1.0, 3000},       {60000, 20.0, 3000},    {60001, 20.0, 3001},
      {90000, 30.0, 3000},     {73242, 24.4140625, 3000}, {73243, 24.4140625, 3001},
      {1, 30.0, 1},            {INT_MAX, 1.0, INT_MAX},
  };
  for (const Case& c : cases) {
    int bins = 0;
    ASSERT_TRUE(binCountOf(c.length, c.w, bins));
    EXPECT_EQ(bins, c.bins) << c.length << " at " << c.w;
    // (Q - 1) w < L <= Q w, to the bit.
    EXPECT_TRUE(exactlyCovers(c.length, c.w, bins)) << c.length;
  }
}

TEST(CheckBinning, OneMillisecondIsAThousandHertzAtTheCommonRates) {
  for (float fs : {1000.0f, 20000.0f, 24414.0625f, 30000.0f}) {
    Binning binning;
    const BinningFailure failure = checkBinning(fs, 0.001, 100.0f, 3000, binning);
    ASSERT_EQ(failure.error, BinningError::kNone) << fs;
    EXPECT_EQ(binning.rate, 1000.0f) << fs;
    EXPECT_EQ(binning.binSamples, static_cast<double>(fs) * 0.001) << fs;
    EXPECT_EQ(binning.binSeconds, 0.001);
  }
}

std::string messageOf(const BinningFailure& failure) {
  char line[512];
  return binningMessage(failure, line, sizeof line);
}

TEST(CheckBinning, RefusalsSayWhatFits) {
  struct Case {
    float fs;
    double b;
    float fmax;
    BinningError error;
    const char* says;
  };
  const Case cases[] = {
      {30000.0f, 0.0, 100.0f, BinningError::kWidthNotPositiveFinite,
       "is not a positive finite number of seconds: use a bin from 3.334e-05 s to 0.005 s"},
      {30000.0f, -0.001, 100.0f, BinningError::kWidthNotPositiveFinite, "positive finite"},
      {30000.0f, std::nan(""), 100.0f, BinningError::kWidthNotPositiveFinite, "positive finite"},
      {30000.0f, INFINITY, 100.0f, BinningError::kWidthNotPositiveFinite, "positive finite"},
      {1000.0f, 0.0005, 100.0f, BinningError::kNarrowerThanStamps,
       "narrower than the time stamps' own resolution at 1000 Hz: use a bin of at least "
       "1/fs = 0.001 s."},
      {30000.0f, 0.00001, 100.0f, BinningError::kNarrowerThanStamps, "at least 1/fs = 3.334e-05 s"},
      {30000.0f, 0.001, 600.0f, BinningError::kWiderThanBand,
       "too wide for Fmax = 600 Hz: its rate of 1000 Hz resolves up to 500 Hz; use a bin of "
       "at most 1/(2 Fmax) = 0.0008333 s."},
      {1000.0f, 0.01, 100.0f, BinningError::kWiderThanBand, "at most 1/(2 Fmax) = 0.005 s"},
      {30000.0f, 1e305, 100.0f, BinningError::kWiderThanBand, "at most 1/(2 Fmax) = 0.005 s"},
  };
  for (const Case& c : cases) {
    Binning binning;
    const BinningFailure failure = checkBinning(c.fs, c.b, c.fmax, 3000, binning);
    EXPECT_EQ(failure.error, c.error) << c.b;
    const std::string text = messageOf(failure);
    EXPECT_NE(text.find(c.says), std::string::npos) << text;
  }
  // The widths those lines propose fit.
  for (float fs : {1000.0f, 24414.0625f, 30000.0f}) {
    for (float fmax : {100.0f, 300.0f, 500.0f}) {
      Binning binning;
      EXPECT_EQ(checkBinning(fs, narrowestFittingBin(fs), fmax, 3000, binning).error,
                BinningError::kNone)
          << fs << " " << fmax;
      EXPECT_EQ(checkBinning(fs, widestFittingBin(fs, fmax), fmax, 3000, binning).error,
                BinningError::kNone)
          << fs << " " << fmax;
    }
  }
}

TEST(BinTrials, EveryStampInItsBinEachTrialSorted) {
  const int stamps0[] = {59, 0, 19, 20, 21, 59999};
  const int stamps1[] = {-1, 40};
  const int* trains[] = {stamps0, stamps1, nullptr};
  const int counts[] = {6, 2, 0};
  TrialSet binned;
  Binning binning;
  const BinningFailure failure =
      binTrials(trains, counts, 3, 60000, 20000.0f, 0.001, 100.0f, binned, binning);
  ASSERT_EQ(failure.error, BinningError::kNone);
  EXPECT_EQ(binning.trialLength, 3000);
  EXPECT_EQ(binning.rate, 1000.0f);
  ASSERT_EQ(binned.count(), 3);
  EXPECT_EQ(synthetic::trialOf(binned, 0), (std::vector<int>{0, 0, 1, 1, 2, 2999}));
  EXPECT_EQ(synthetic::trialOf(binned, 1), (std::vector<int>{-1, 2}));
  EXPECT_EQ(binned.counts()[2], 0);

  const int negative[] = {1, -1};
  EXPECT_EQ(binTrials(trains, negative, 2, 60000, 20000.0f, 0.001, 100.0f, binned, binning).error,
            BinningError::kInvalidTrials);
  EXPECT_EQ(binned.count(), 0);
  EXPECT_EQ(binTrials(trains, counts, 3, 60000, 20000.0f, 0.01, 100.0f, binned, binning).error,
            BinningError::kWiderThanBand);
}

// 24.4140625 samples a bin: a trial of 100 samples is 5 bins (4.096 of
// them), so the segments of the stamps' axis must be laid out anew in bins
// rather than binned as absolute stamps (stamp 100, segment 1, would land in
// bin 4 of segment 0).
TEST(BinTrials, StampsKeepTheirSegment) {
  const double w = 24.4140625;
  const int binLength = 5;
  struct Case { int stamp; int bin; };
  const Case cases[] = {
      {0, 0},     {99, 4},     {100, 5},    {124, 5},  {125, 6},
      {199, 9},   {200, 10},   {-1, -1},    {-24, -1}, {-25, -2},
      {-99, -4},  {-100, -5},  {-101, -6},  {-199, -9}};
  for (const Case& c : cases) {
    int bin = 12345;
    ASSERT_TRUE(binOfSegmentedStamp(c.stamp, 100, w, binLength, bin)) << c.stamp;
    EXPECT_EQ(bin, c.bin) << c.stamp;
    // The bin lies in the stamp's own segment, in bins.
    EXPECT_EQ(bin / binLength, c.stamp / 100) << c.stamp;
  }
  int bin = 0;
  ASSERT_TRUE(binOfSegmentedStamp(INT_MAX, 100, w, binLength, bin));
  EXPECT_EQ(bin / binLength, INT_MAX / 100);
  ASSERT_TRUE(binOfSegmentedStamp(INT_MIN, 100, w, binLength, bin));
  EXPECT_EQ(bin / binLength, INT_MIN / 100);
}

TEST(JitterInBins, WholeBinsNotAboveTheJitterAtLeastOne) {
  EXPECT_EQ(jitterInBins(100, 30.0), 3);
  EXPECT_EQ(jitterInBins(90, 30.0), 3);
  EXPECT_EQ(jitterInBins(89, 30.0), 2);
  EXPECT_EQ(jitterInBins(29, 30.0), 1);
  EXPECT_EQ(jitterInBins(20, 1.0), 20);
  EXPECT_EQ(jitterInBins(0, 30.0), 0);  // refused by the test itself
}

}  // namespace
}  // namespace vantorel
