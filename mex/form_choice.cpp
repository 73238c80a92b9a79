#include "mex/form_choice.h"

namespace vantorel {

ScoreForm chosenForm(bool formGiven, ScoreForm named, bool overlapGiven) {
  if (formGiven) return named;
  return overlapGiven ? ScoreForm::kClassic : ScoreForm::kRobust;
}

}  // namespace vantorel
