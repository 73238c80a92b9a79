/*
 * Checks the small helpers that stand between a caller's values and the estimator: limiting
 * inputs, widening float results to double, and turning diagnostics and failures into warning
 * texts and identifiers. Most tests walk a table of inputs and expected outputs, with rows on both
 * sides of each limit. The warning test builds its expected sentences from estimatorWarningMessage
 * itself, so it checks selection, order and punctuation rather than that wording.
 */
#include "mex/result_conversion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "mex/call_errors.h"

namespace vantorel {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

TEST(ClampFrequency, BelowFminOrNaNGivesFminAboveFmaxGivesFmax) {
  struct Case {
    float in, out;
  };
  const float lo = 4.0f, hi = 100.0f;
  // NaN appears only as an input: it equals nothing, itself included, so EXPECT_EQ could not match
  // it as an output. Both bounds are rows too, since they must come back unchanged.
  const Case cases[] = {
      {-1.0f, lo},  // unset
      {kNaN, lo},
      {3.9f, lo},
      {-kInf, lo},
      {lo, lo},
      {50.5f, 50.5f},
      {hi, hi},
      {100.5f, hi},
      {kInf, hi},
  };
  for (const Case& c : cases) EXPECT_EQ(clampFrequency(c.in, lo, hi), c.out)
      << c.in;
}

TEST(ResultSlots, AtLeastOneAtMostFour) {
  // A request for zero or fewer results still gets one slot, and 5 or 100 is cut to 4.
  const int expected[][2] = {{-3, 1}, {0, 1}, {1, 1}, {2, 2},
                             {3, 3},  {4, 4}, {5, 4}, {100, 4}};
  for (const auto& e : expected) EXPECT_EQ(resultSlots(e[0]), e[1]) << e[0];
}

TEST(WidenInto, CopiesExactlyOrFillsZeros) {
  const float source[] = {0.1f, -2.5f, 3e38f, kInf};
  // No source value is 9, so an element that widenInto skipped would show.
  double target[4] = {9, 9, 9, 9};
  widenInto(source, 4, target);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(target[i], static_cast<double>(source[i]));
    EXPECT_EQ(static_cast<float>(target[i]), source[i]);
  }
  // 0.1f widens to about 0.100000001490116, which differs from the double 0.1.
  EXPECT_NE(target[0], 0.1);  // the float's value, not the decimal
  // The target still holds the first call's copies, so zeros in the first three slots come from
  // this call and the infinity in slot 3 shows that it stopped at n.
  widenInto(nullptr, 3, target);
  EXPECT_EQ(target[0], 0.0);
  EXPECT_EQ(target[2], 0.0);
  EXPECT_EQ(target[3], static_cast<double>(kInf));  // beyond n: untouched
}

TEST(ScoresComputed, OnlyScoresAboveMinusOne) {
  EXPECT_TRUE(scoresComputed(0.0f));
  EXPECT_TRUE(scoresComputed(12.5f));
  // This is the nearest float above -1, so the limit is exact, with no tolerance around it.
  EXPECT_TRUE(scoresComputed(-0.99999994f));
  EXPECT_TRUE(scoresComputed(kInf));
  EXPECT_FALSE(scoresComputed(-1.0f));
  EXPECT_FALSE(scoresComputed(-1.5f));
  // NaN fails every ordered comparison, so a check written as "not at or below -1" would wrongly
  // accept it.
  EXPECT_FALSE(scoresComputed(kNaN));
  EXPECT_FALSE(scoresComputed(-kInf));
}

}  // namespace
}  // namespace vantorel

namespace vantorel {
namespace {

TEST(CallWarnings, CoreWarningsThenTheSecondsWarningEachASentence) {
  EstimatorDiagnostics quiet;
  quiet.spikeTotal = 1000;
  EstimatorDiagnostics few = quiet;
  few.spikeTotal = 4;
  few.qualifyingTrials = 1;
  EstimatorDiagnostics both = few;
  both.peakLeft = 0;
  both.peakRight = 1900;
  both.flattenedFraction = 0.95;
  char line[512];
  // Both messages are formatted in the same buffer, so each is copied into a string before the
  // next call overwrites it.
  const std::string fewText =
      std::string(estimatorWarningMessage(kWarnFewSpikes, few, line, sizeof line)) + ".";
  const std::string envelopeText =
      std::string(estimatorWarningMessage(kWarnEnvelopeFlattened, both, line, sizeof line)) + ".";
  // The 2 s comes from the arguments passed below: 2000 samples / 1000 Hz.
  const std::string seconds =
      "the time stamps look like seconds: they have fractions and all lie within "
      "TrialLength / fs = 2 s of 0, and were truncated to whole sampling units; "
      "multiply them by fs.";
  struct Case {
    const EstimatorDiagnostics* found;
    bool seconds;
    std::vector<std::string> texts;
  };
  const Case cases[] = {
      {&quiet, false, {}},
      {&quiet, true, {seconds}},
      {&few, false, {fewText}},
      {&both, true, {envelopeText, fewText, seconds}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(callWarnings(*c.found, c.seconds, 2000, 1000.0f), c.texts);
  // Each text's identifier, in the same order.
  const std::vector<std::string> ids[] = {
      {},
      {"vantorel:stampsInSeconds"},
      {"vantorel:fewSpikes"},
      {"vantorel:envelopeFlattened", "vantorel:fewSpikes",
       "vantorel:stampsInSeconds"},
  };
  // Rows pair up by index and the count comes from cases, so a case added there needs its entry in
  // ids at the same position.
  for (std::size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i)
    EXPECT_EQ(callWarningIds(*cases[i].found, cases[i].seconds), ids[i]) << i;
}

TEST(CallErrors, EachRefusalHasTheIdentifierOfWhatWasWrong) {
  struct Case {
    FormError form;
    EstimatorError estimator;
    const char* id;
  };
  const Case cases[] = {
      {FormError::kEstimatorRefused, EstimatorError::kBandRefused, kBandError},
      {FormError::kEstimatorRefused, EstimatorError::kWindowTooWide, kBandError},
      {FormError::kEstimatorRefused, EstimatorError::kTrialShorterThanWindow,
       kTrialLengthError},
      {FormError::kEstimatorRefused, EstimatorError::kTrialLengthNotPositive,
       kTrialLengthError},
      {FormError::kEstimatorRefused, EstimatorError::kOutOfMemory, kMemoryError},
      {FormError::kBinningRefused, EstimatorError::kNone, kBinSizeError},
  };
  for (const Case& c : cases) {
    FormScore scoring;
    scoring.error = c.form;
    scoring.failure.error = c.estimator;
    EXPECT_STREQ(formErrorId(scoring), c.id);
  }
  // Conversion failures share identifiers with estimator refusals: running out of memory gives
  // kMemoryError by either route.
  EXPECT_STREQ(conversionErrorId(ConversionCode::kTimeStampNotFinite),
               kArgumentError);
  EXPECT_STREQ(conversionErrorId(ConversionCode::kOutOfMemory), kMemoryError);
}

}  // namespace
}  // namespace vantorel
