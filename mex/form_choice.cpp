/*
 * Settles the scoring form from the options named and words the refusal of 'binSize'.
 */
#include "mex/form_choice.h"

#include <cstdio>

namespace vantorel {

ScoreForm chosenForm(bool formGiven, ScoreForm named, bool overlapGiven) {
  if (formGiven) return named;
  // Only whether the option was named counts here, not its value.
  return overlapGiven ? ScoreForm::kClassic : ScoreForm::kRobust;
}

std::string binSizeRefusal(int position) {
  char line[200];
  std::snprintf(line, sizeof line,
                "Argument %d ('binSize') goes with 'form', 'robust': the "
                "classic form scores the stamps at their own rate.",
                position);
  return line;
}

}  // namespace vantorel
