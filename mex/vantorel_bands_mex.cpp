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
#include <cstring>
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

// Does not return: the host unwinds the call.
void usage() { mexErrMsgIdAndTxt("vantorel:bands", "%s", kUsage); }

bool isRealScalar(const mxArray* array) {
  return mxIsDouble(array) && !mxIsComplex(array) &&
         mxGetNumberOfElements(array) == 1;
}

double scalarOf(const mxArray* array) {
  if (!isRealScalar(array)) usage();
  return mxGetScalar(array);
}

std::string textOf(const mxArray* array) {
  char* chars = mxIsChar(array) ? mxArrayToString(array) : nullptr;
  if (chars == nullptr) {
    usage();
    return std::string();
  }
  std::string text = chars;
  mxFree(chars);
  return text;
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

void bandTrials(int nlhs, mxArray* plhs[], const mxArray* const* args) {
  const double fs = scalarOf(args[0]);
  const float Fmin = vantorel::nearestFloat(scalarOf(args[1]));
  const float Fmax = vantorel::nearestFloat(scalarOf(args[2]));
  vantorel::FormSettings form;
  if (vantorel::parseScoreForm(textOf(args[3]).c_str(), form.form) !=
      vantorel::kSuccess)
    usage();
  form.binSeconds = scalarOf(args[4]);
  vantorel::BandTrials trials;
  if (vantorel::bandTrials(fs, Fmin, Fmax, form, trials) != 0) {
    char message[512];
    if (trials.tooLong)
      mexErrMsgIdAndTxt("vantorel:bands",
                        "the trials that hold the band %g-%g Hz at %g Hz "
                        "pass 2147483647 samples",
                        Fmin, Fmax, fs);
    if (trials.check.error == vantorel::FormError::kBinningRefused)
      vantorel::binningMessage(trials.check.binning, message, sizeof message);
    else
      vantorel::formFailureMessage(trials.check.failure,
                                   vantorel::nearestFloat(fs), INT_MAX, form,
                                   message, sizeof message);
    mexErrMsgIdAndTxt("vantorel:bands", "%s", message);
  }
  plhs[0] = mxCreateDoubleScalar(trials.length);
  if (nlhs > 1) plhs[1] = mxCreateDoubleScalar(trials.shortest);
}

}  // namespace

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  if (nrhs == 0) {
    if (nlhs > 1) usage();
    plhs[0] = standardBands();
    return;
  }
  const std::string mode = textOf(prhs[0]);
  if (mode == "label" && nrhs == 3 && nlhs <= 1) {
    plhs[0] = mxCreateString(
        vantorel::customBandLabel(scalarOf(prhs[1]), scalarOf(prhs[2]))
            .c_str());
  } else if (mode == "fits" && nrhs == 3 && nlhs <= 1) {
    if (!mxIsDouble(prhs[1]) || mxIsComplex(prhs[1])) usage();
    const double nyquist = scalarOf(prhs[2]);
    const std::size_t count = mxGetNumberOfElements(prhs[1]);
    plhs[0] = mxCreateLogicalMatrix(1, count);
    const double* fmax = mxGetPr(prhs[1]);
    mxLogical* fits = mxGetLogicals(plhs[0]);
    for (std::size_t i = 0; i < count; ++i)
      fits[i] = vantorel::bandFitsBelow(fmax[i], nyquist);
  } else if (mode == "trials" && nrhs == 6 && nlhs <= 2) {
    bandTrials(nlhs, plhs, prhs + 1);
  } else {
    usage();
  }
}
