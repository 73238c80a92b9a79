#include "scoring/bands.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

namespace vantorel {
namespace {

FormSettings formOf(ScoreForm kind, double binSeconds) {
  FormSettings form;
  form.form = kind;
  form.binSeconds = binSeconds;
  return form;
}

TEST(Bands, StandardTableInOrderEachBandAboveTheLast) {
  const std::string names[] = {"delta", "theta", "beta", "gamma", "high-gamma"};
  ASSERT_EQ(std::size(kStandardBands), std::size(names));
  for (std::size_t i = 0; i < std::size(names); ++i) {
    EXPECT_EQ(kStandardBands[i].name, names[i]);
    EXPECT_LT(kStandardBands[i].Fmin, kStandardBands[i].Fmax);
    // Neighbours share their edge: a scan leaves no gap between them.
    if (i > 0) {
      EXPECT_EQ(kStandardBands[i].Fmin, kStandardBands[i - 1].Fmax) << names[i];
    }
  }
}

TEST(Bands, CustomLabelAndFitBelowNyquist) {
  struct Label {
    double Fmin, Fmax;
    const char* text;
  };
  const Label labels[] = {{4, 100, "4-100"}, {0.5, 2.25, "0.5-2.25"},
                          {1e-5, 1234567, "1e-05-1.23457e+06"}};
  for (const Label& l : labels) EXPECT_EQ(customBandLabel(l.Fmin, l.Fmax), l.text);
  EXPECT_TRUE(bandFitsBelow(150, 500));
  EXPECT_TRUE(bandFitsBelow(500, 500));  // at Nyquist: fits
  EXPECT_FALSE(bandFitsBelow(150.001, 150));
}

// The trial rule: whole seconds, at least 3 s and at least the shortest
// trial that holds the window, which the checks hold and one sample less
// does not.
TEST(Bands, TrialRuleForEachForm) {
  struct Case {
    double fs;
    float Fmin, Fmax;
    FormSettings form;
    double seconds;  // the trials it gets
  };
  const FormSettings robust = formOf(ScoreForm::kRobust, 0.001);
  const Case cases[] = {
      {30000, 1, 4, robust, 5},    // delta: its window passes 4 s
      {30000, 4, 12, robust, 3},   // theta: the 3 s floor
      {30000, 80, 150, robust, 3},
      {20000, 1, 4, formOf(ScoreForm::kClassic, 0), 4},  // M at fs: a shorter window
      {30000.5, 1, 4, robust, 5},  // fractional samples a second
      {30000, 1, 4, formOf(ScoreForm::kRobust, 0.0025), 6},  // wider bins: fewer of them hold the window
  };
  for (const Case& c : cases) {
    BandTrials trials;
    ASSERT_EQ(bandTrials(c.fs, c.Fmin, c.Fmax, c.form, trials), 0) << c.fs << " " << c.Fmin;
    const float rate = static_cast<float>(c.fs);
    EXPECT_GT(trials.halfWidth, 0);
    EXPECT_TRUE(holdsBand(rate, c.Fmin, c.Fmax, trials.shortest, c.form));
    EXPECT_FALSE(holdsBand(rate, c.Fmin, c.Fmax, trials.shortest - 1, c.form));
    EXPECT_GE(trials.length, trials.shortest);
    EXPECT_TRUE(holdsBand(rate, c.Fmin, c.Fmax, trials.length, c.form));
    EXPECT_EQ(trials.length, static_cast<int>(std::nearbyint(c.seconds * c.fs)))
        << c.fs << " " << c.Fmin << "-" << c.Fmax;
  }
}

TEST(Bands, RefusedBandsSayWhy) {
  BandTrials trials;
  // Above the binned Nyquist: the checks refuse it.
  EXPECT_EQ(bandTrials(30000, 300, 600, formOf(ScoreForm::kRobust, 0.001), trials), -1);
  EXPECT_NE(trials.check.error, FormError::kNone);
  EXPECT_FALSE(trials.tooLong);
  // A rate out of the float range never reaches a cast.
  EXPECT_EQ(bandTrials(1e300, 1, 4, formOf(ScoreForm::kClassic, 0), trials), -1);
  EXPECT_NE(trials.check.error, FormError::kNone);
  // A window whose trials pass 2^31 - 1 samples.
  const int refused = bandTrials(3e8, 0.05f, 0.2f, formOf(ScoreForm::kClassic, 0), trials);
  EXPECT_EQ(refused, -1);
  EXPECT_TRUE(trials.tooLong || trials.check.error != FormError::kNone);
  EXPECT_FALSE(holdsBand(30000, 1, 4, INT_MAX, formOf(ScoreForm::kRobust, -1)));
}

}  // namespace
}  // namespace vantorel
