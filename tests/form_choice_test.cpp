/*
 * Checks by a table of cases that a given score form wins whatever the overlap flag, and that
 * without one the flag picks classic over robust.
 */
#include "mex/form_choice.h"

#include <gtest/gtest.h>

namespace vantorel {
namespace {

TEST(FormChoice, RobustUnlessNamedAndClassicForTheCorrection) {
  struct Case {
    bool formGiven;
    // Counts only with formGiven: the first row names kClassic without it and expects kRobust, so
    // reading an ungiven form fails there.
    ScoreForm named;
    bool overlapGiven;
    ScoreForm expected;
  };
  const Case cases[] = {
      {false, ScoreForm::kClassic, false, ScoreForm::kRobust},
      {false, ScoreForm::kClassic, true, ScoreForm::kClassic},
      {true, ScoreForm::kRobust, true, ScoreForm::kRobust},
      {true, ScoreForm::kClassic, false, ScoreForm::kClassic},
      {true, ScoreForm::kRobust, false, ScoreForm::kRobust},
  };
  for (const Case& c : cases)
    EXPECT_EQ(chosenForm(c.formGiven, c.named, c.overlapGiven), c.expected)
        << c.formGiven << c.overlapGiven;
}

}  // namespace
}  // namespace vantorel
