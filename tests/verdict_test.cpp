/*
 * Checks how a score's flags, value and band edge become one verdict, and how a verdict becomes
 * its text. A table drives verdictOf and verdictText together, so a row fails if either step is
 * off. The second test walks kAllVerdicts to check that the texts are distinct.
 */
#include "scoring/verdict.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <string>

namespace vantorel {
namespace {

TEST(Verdict, OneRuleForEveryCase) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    bool failed, scored, tested;
    double value;
    BandEdge edge;
    const char* text;
  };
  // The rows fix the precedence: failed beats not scored, which beats not tested, then comes a NaN
  // value, then the comparison with 0.05. The edge counts only for a positive: 0.05 with kUpper is
  // faster, while 0.8 with kLower is not rhythmic.
  const Case cases[] = {
      {false, true, true, 0.01, BandEdge::kNone, "rhythmic"},
      {false, true, true, 0.05, BandEdge::kNone, "rhythmic"},  // at alpha: positive
      {false, true, true, 0.01, BandEdge::kLower, "slower than the band"},
      {false, true, true, 0.05, BandEdge::kUpper, "faster than the band"},
      {false, true, true, 0.0500001, BandEdge::kNone, "not rhythmic"},
      {false, true, true, 0.8, BandEdge::kLower, "not rhythmic"},  // a negative edge is negative
      {false, true, true, nan, BandEdge::kNone, "not testable"},
      {false, true, true, nan, BandEdge::kLower, "not testable"},
      {false, true, false, 0.01, BandEdge::kNone, "not tested"},   // K = 0: the value is not read
      {false, true, false, nan, BandEdge::kUpper, "not tested"},
      {false, false, true, 0.01, BandEdge::kNone, "not scored"},
      {false, false, false, nan, BandEdge::kNone, "not scored"},
      {true, true, true, 0.01, BandEdge::kNone, "failed"},
      {true, false, false, nan, BandEdge::kLower, "failed"},
  };
  for (const Case& c : cases)
    EXPECT_STREQ(verdictText(verdictOf(c.failed, c.scored, c.tested, c.value, c.edge)), c.text)
        << c.failed << c.scored << c.tested << " " << c.value;
}

TEST(Verdict, EveryVerdictHasItsOwnText) {
  std::set<std::string> texts;
  for (Verdict v : kAllVerdicts) texts.insert(verdictText(v));
  EXPECT_EQ(texts, (std::set<std::string>{"rhythmic", "slower than the band",
                                          "faster than the band", "not rhythmic",
                                          "not testable", "not tested", "not scored",
                                          "failed"}));
  // The set folds duplicates, so the sizes agree only if no two entries of kAllVerdicts share a
  // text.
  EXPECT_EQ(texts.size(), sizeof kAllVerdicts / sizeof kAllVerdicts[0]);
}

}  // namespace
}  // namespace vantorel
