#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scoring/estimator_messages.h"
#include "scoring/oscillation_score_estimator.h"
#include "tests/support/estimator_state.h"

using vantorel::testing::run;

namespace vantorel {
namespace {

// Stamps at or past the trial length are counted in the diagnostics and
// raise their warning, with the count and the length in its text; stamps
// inside the trial raise nothing.
TEST(StampsPastEnd, AreCountedAndWarnedOf) {
  struct Case {
    const char* label;
    std::vector<std::vector<int>> trials;
    long long expected;
    const char* text;  // the warning's text, or null for none
  };
  // 400 spikes a trial, 5 ms apart, within 2000 samples; the others added.
  std::vector<int> inside;
  for (int t = 0; t < 2000; t += 5) inside.push_back(t);
  auto plus = [&inside](std::vector<int> extra) {
    std::vector<int> trial = inside;
    trial.insert(trial.end(), extra.begin(), extra.end());
    return trial;
  };
  const Case cases[] = {
      {"all inside, the last sample included", {plus({1999}), inside}, 0, nullptr},
      {"one at the length itself", {plus({2000}), inside}, 1,
       "1 time stamp lies at or past TrialLength = 2000 sampling units, outside "
       "its trial: give the trials' full length, or stamps in sampling units "
       "counted from each trial's start"},
      {"three in two trials", {plus({2500, 90000}), plus({2001})}, 3,
       "3 time stamps lie at or past TrialLength = 2000 sampling units, outside "
       "their trial: give the trials' full length, or stamps in sampling units "
       "counted from each trial's start"},
      {"negative stamps are not past the end", {plus({-5}), inside}, 0, nullptr},
  };
  for (const Case& c : cases) {
    TrialSet set;
    for (const std::vector<int>& trial : c.trials) set.append(trial);
    OscillationScoreEstimator e(1000.0f);
    ASSERT_EQ(run(e, set, 2000, 4.0f, 100.0f), 0) << c.label;
    EXPECT_EQ(e.diagnostics().stampsPastEnd, c.expected) << c.label;
    const bool warned = (estimatorWarnings(e.diagnostics()) & kWarnStampsPastEnd) != 0;
    EXPECT_EQ(warned, c.text != nullptr) << c.label;
    if (c.text != nullptr) {
      char line[512];
      EXPECT_STREQ(estimatorWarningMessage(kWarnStampsPastEnd, e.diagnostics(), line,
                                           sizeof line),
                   c.text)
          << c.label;
    }
  }
}

}  // namespace
}  // namespace vantorel
