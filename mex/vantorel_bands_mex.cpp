// The MEX entry point vantorel_bands: the core's bands and a band's trial
// rule (scoring/bands.h), for vantorel_units, so that Octave scans the
// bands every front end scans and cuts the trials they cut.
//
//   bands = vantorel_bands()            the standard bands, in order: a
//                                       struct array of name and edges
//   label = vantorel_bands('label', fmin, fmax)        a custom band's
//   fits = vantorel_bands('fits', fmax, nyquist)       per element of fmax
//   [L, shortest] = vantorel_bands('trials', fs, fmin, fmax, form, binSize)
//
// 'trials' gives the trials back to back a band gets without a length and
// the shortest that holds its window, in samples at fs. A wrong call is an
// error with the identifier vantorel:bands.
#include <climits>
#include <cstdio>
#include <string>

#include "frontend/values.h"
#include "mex.h"
#include "scoring/binned_trials.h"
#include "scoring/bands.h"
#include "scoring/score_form.h"

namespace {

const char kUsage[] =
    "expects (), ('label', fmin, fmax), ('fits', fmax, nyquist) or "
    "('trials', fs, fmin, fmax, form, binSize)";

// What a call answers; a wrong call leaves its reason in `error` and
// returns false, so that mexFunction raises it once every C++ owner of the
// answer is gone (the host's error leaves by a jump, past destructors).
struct Refusal {
  char error[600] = {};
  bool refuse(const char* text) {
    std::snprintf(error, sizeof error, "%s", text);
    return false;
  }
};

bool isRealScalar(const mxArray* array) {
  return array != nullptr && mxIsDouble(array) && !mxIsComplex(array) &&
         mxGetNumberOfElements(array) == 1;
}

bool scalarOf(const mxArray* array, double& value) {
  if (!isRealScalar(array)) return false;
  value = mxGetScalar(array);
  return true;
}

bool textOf(const mxArray* array, std::string& text) {
  char* chars = array != nullptr && mxIsChar(array) ? mxArrayToString(array)
                                                     : nullptr;
  if (chars == nullptr) return false;
  text = chars;
  mxFree(chars);
  return true;
}

mxArray* standardBands() {
  const char* fields[] = {"name", "edges"};
  const mwSize count = sizeof vantorel::kStandardBands /
                       sizeof vantorel::kStandardBands[0];
  mxArray* bands = mxCreateStructMatrix(1, count, 2, fields);
  for (mwSize i = 0; i < count; ++i) {
    const vantorel::NamedBand& band = vantorel::kStandardBands[i];
    mxSetField(bands, i, "name", mxCreateString(band.name));
    mxArray* edges = mxCreateDoubleMatrix(1, 2, mxREAL);
    mxGetPr(edges)[0] = band.Fmin;
    mxGetPr(edges)[1] = band.Fmax;
    mxSetField(bands, i, "edges", edges);
  }
  return bands;
}

bool bandTrials(int nlhs, mxArray* plhs[], const mxArray* const* args,
                Refusal& refusal) {
  double fs = 0.0, fmin = 0.0, fmax = 0.0;
  vantorel::FormSettings form;
  std::string formName;
  if (!scalarOf(args[0], fs) || !scalarOf(args[1], fmin) ||
      !scalarOf(args[2], fmax) || !textOf(args[3], formName) ||
      vantorel::parseScoreForm(formName.c_str(), form.form) !=
          vantorel::kSuccess ||
      !scalarOf(args[4], form.binSeconds))
    return refusal.refuse(kUsage);
  const float Fmin = vantorel::nearestFloat(fmin);
  const float Fmax = vantorel::nearestFloat(fmax);
  vantorel::BandTrials trials;
  if (vantorel::bandTrials(fs, Fmin, Fmax, form, trials) != 0) {
    if (trials.tooLong) {
      std::snprintf(refusal.error, sizeof refusal.error,
                    "the trials that hold the band %g-%g Hz at %g Hz "
                    "pass 2147483647 samples",
                    Fmin, Fmax, fs);
    } else if (trials.check.error == vantorel::FormError::kBinningRefused) {
      vantorel::binningMessage(trials.check.binning, refusal.error,
                               sizeof refusal.error);
    } else {
      vantorel::formFailureMessage(trials.check.failure,
                                   vantorel::nearestFloat(fs), INT_MAX, form,
                                   refusal.error, sizeof refusal.error);
    }
    return false;
  }
  plhs[0] = mxCreateDoubleScalar(trials.length);
  if (nlhs > 1) plhs[1] = mxCreateDoubleScalar(trials.shortest);
  return true;
}

bool answer(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[],
            Refusal& refusal) {
  if (nrhs == 0) {
    if (nlhs > 1) return refusal.refuse(kUsage);
    plhs[0] = standardBands();
    return true;
  }
  std::string mode;
  if (!textOf(prhs[0], mode)) return refusal.refuse(kUsage);
  if (mode == "label" && nrhs == 3 && nlhs <= 1) {
    double fmin = 0.0, fmax = 0.0;
    if (!scalarOf(prhs[1], fmin) || !scalarOf(prhs[2], fmax))
      return refusal.refuse(kUsage);
    plhs[0] = mxCreateString(vantorel::customBandLabel(fmin, fmax).c_str());
    return true;
  }
  if (mode == "fits" && nrhs == 3 && nlhs <= 1) {
    double nyquist = 0.0;
    if (!mxIsDouble(prhs[1]) || mxIsComplex(prhs[1]) ||
        !scalarOf(prhs[2], nyquist))
      return refusal.refuse(kUsage);
    const std::size_t count = mxGetNumberOfElements(prhs[1]);
    plhs[0] = mxCreateLogicalMatrix(1, count);
    const double* fmax = mxGetPr(prhs[1]);
    mxLogical* fits = mxGetLogicals(plhs[0]);
    for (std::size_t i = 0; i < count; ++i)
      fits[i] = vantorel::bandFitsBelow(fmax[i], nyquist);
    return true;
  }
  if (mode == "trials" && nrhs == 6 && nlhs <= 2)
    return bandTrials(nlhs, plhs, prhs + 1, refusal);
  return refusal.refuse(kUsage);
}

}  // namespace

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  Refusal refusal;  // a plain array: nothing to destroy when the host jumps
  if (!answer(nlhs, plhs, nrhs, prhs, refusal))
    mexErrMsgIdAndTxt("vantorel:bands", "%s", refusal.error);
}
