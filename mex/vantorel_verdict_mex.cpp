// The MEX entry point v = vantorel_verdict(failed, scored, tested, value,
// bandEdge): the core's verdict rule (scoring/verdict.h) for front ends
// written in the host's language, so that vantorel_units decides a unit's
// verdict by its q-value with the rule every other front end uses.
//
// failed, scored and tested are logical or numeric scalars; value a real
// scalar (the deciding q or p; NaN or [] when there is none); bandEdge
// 'none', 'lower' or 'upper'. Returns the verdict's text. A wrong call is
// an error with the identifier vantorel:verdict; nothing is allocated
// before the arguments are checked.
#include <limits>

#include "mex.h"
#include "scoring/band_edge.h"
#include "scoring/verdict.h"

namespace {

const char kUsage[] =
    "expects (failed, scored, tested, value, bandEdge): "
    "three logical scalars, a real scalar (NaN or [] for none) and 'none', "
    "'lower' or 'upper'";

bool readFlag(const mxArray* array, bool& flag) {
  if (mxGetNumberOfElements(array) != 1 || mxIsComplex(array)) return false;
  if (mxIsLogical(array)) {
    flag = mxGetLogicals(array)[0];
    return true;
  }
  if (!mxIsNumeric(array)) return false;
  flag = mxGetScalar(array) != 0.0;
  return true;
}

bool readValue(const mxArray* array, double& value) {
  if (!mxIsNumeric(array) || mxIsComplex(array)) return false;
  if (mxGetNumberOfElements(array) == 0) {
    value = std::numeric_limits<double>::quiet_NaN();
    return true;
  }
  if (mxGetNumberOfElements(array) != 1) return false;
  value = mxGetScalar(array);
  return true;
}

}  // namespace

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  bool failed = false, scored = false, tested = false;
  double value = 0.0;
  vantorel::BandEdge edge = vantorel::BandEdge::kNone;
  bool good = nrhs == 5 && nlhs <= 1 && readFlag(prhs[0], failed) &&
              readFlag(prhs[1], scored) && readFlag(prhs[2], tested) &&
              readValue(prhs[3], value) && mxIsChar(prhs[4]);
  if (good) {
    char name[16] = {};
    good = mxGetString(prhs[4], name, sizeof name) == 0 &&
           vantorel::parseBandEdge(name, edge);
  }
  if (!good) mexErrMsgIdAndTxt("vantorel:verdict", "%s", kUsage);
  plhs[0] = mxCreateString(vantorel::verdictText(
      vantorel::verdictOf(failed, scored, tested, value, edge)));
}
