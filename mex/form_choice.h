// Which form a quiet entry point scores in, from the options the caller
// named. Every entry point but Vantorel itself scores in the robust form
// unless told otherwise; 'overlapCorrection' is the classic form's own
// option (the robust form always corrects), so naming it without 'form'
// picks the classic form. Plain C++, tested without the host.
#pragma once

#include <string>

#include "scoring/score_form.h"

namespace vantorel {

// The form chosen: `named` the form given with 'form' (when formGiven),
// overlapGiven whether 'overlapCorrection' was named.
ScoreForm chosenForm(bool formGiven, ScoreForm named, bool overlapGiven);

// The refusal of 'binSize' (argument `position`, from 1) in the classic
// form, without a newline: that form scores the stamps at their own rate.
std::string binSizeRefusal(int position);

}  // namespace vantorel
