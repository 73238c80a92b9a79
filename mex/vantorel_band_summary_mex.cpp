// The MEX entry point [line, roles, namedIn] = vantorel_band_summary(
// labels, fmin, fmax, verdicts, frequencies, scores): the core's summary
// line of one unit's bands (scoring/verdict.h, unitSummary) and each band's
// role in it (summaryRoles), for vantorel_summary, so that Octave says
// where a unit is rhythmic in the words every front end uses.
//
// labels and verdicts are cell arrays of texts, fmin, fmax, frequencies and
// scores real vectors, all of one length (a unit's bands). Returns the
// line, a 1 x n cell array of the bands' roles ('named', 'elsewhere',
// 'aside' or 'none') and a 1 x n vector of where each 'elsewhere' band's
// rhythm is named (the index of that band, from 1; 0 for the others). A
// wrong call is an error with the identifier vantorel:summary.
#include <string>
#include <vector>

#include "mex.h"
#include "scoring/verdict.h"

namespace {

const char kUsage[] =
    "expects (labels, fmin, fmax, verdicts, frequencies, scores): two cell "
    "arrays of texts and four real vectors, one element per band";

bool readText(const mxArray* array, std::string& text) {
  if (array == nullptr || !mxIsChar(array)) return false;
  char* chars = mxArrayToString(array);
  if (chars == nullptr) return false;
  text = chars;
  mxFree(chars);
  return true;
}

bool readNumbers(const mxArray* array, std::size_t count,
                 std::vector<double>& values) {
  if (!mxIsDouble(array) || mxIsComplex(array) ||
      mxGetNumberOfElements(array) != count)
    return false;
  const double* data = mxGetPr(array);
  values.assign(data, data + count);
  return true;
}

// The unit's summary line (and in roles and namedIn, when asked for, its
// bands' roles and where their rhythms are named), or null for a wrong
// call.
mxArray* summaryOf(int nlhs, int nrhs, const mxArray* prhs[],
                   mxArray** roles, mxArray** namedIn) {
  bool good = nrhs == 6 && nlhs <= 3 && mxIsCell(prhs[0]) &&
              mxIsCell(prhs[3]) &&
              mxGetNumberOfElements(prhs[3]) ==
                  mxGetNumberOfElements(prhs[0]);
  const std::size_t count = good ? mxGetNumberOfElements(prhs[0]) : 0;
  std::vector<double> fmin, fmax, frequency, score;
  good = good && readNumbers(prhs[1], count, fmin) &&
         readNumbers(prhs[2], count, fmax) &&
         readNumbers(prhs[4], count, frequency) &&
         readNumbers(prhs[5], count, score);
  std::vector<vantorel::BandFacts> bands(count);
  for (std::size_t i = 0; good && i < count; ++i) {
    std::string said;
    good = readText(mxGetCell(prhs[0], i), bands[i].label) &&
           readText(mxGetCell(prhs[3], i), said) &&
           vantorel::parseVerdict(said.c_str(), bands[i].verdict);
    bands[i].fmin = fmin[i];
    bands[i].fmax = fmax[i];
    bands[i].frequency = frequency[i];
    bands[i].score = score[i];
  }
  if (!good) return nullptr;
  if (roles != nullptr || namedIn != nullptr) {
    const std::vector<vantorel::SummaryRole> found =
        vantorel::summaryRoles(bands);
    if (roles != nullptr) {
      *roles = mxCreateCellMatrix(1, found.size());
      for (std::size_t i = 0; i < found.size(); ++i)
        mxSetCell(*roles, i,
                  mxCreateString(vantorel::bandRoleName(found[i].role)));
    }
    if (namedIn != nullptr) {
      *namedIn = mxCreateDoubleMatrix(1, found.size(), mxREAL);
      double* at = mxGetPr(*namedIn);
      for (std::size_t i = 0; i < found.size(); ++i)
        at[i] = static_cast<double>(found[i].namedIn + 1);
    }
  }
  return mxCreateString(vantorel::unitSummary(bands).c_str());
}

}  // namespace

// The error is raised here, once summaryOf's vectors and strings are gone:
// the host's error leaves by a jump, past destructors.
void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  mxArray* roles = nullptr;
  mxArray* namedIn = nullptr;
  mxArray* line = summaryOf(nlhs, nrhs, prhs, nlhs > 1 ? &roles : nullptr,
                            nlhs > 2 ? &namedIn : nullptr);
  if (line == nullptr) mexErrMsgIdAndTxt("vantorel:summary", "%s", kUsage);
  plhs[0] = line;
  if (nlhs > 1) plhs[1] = roles;
  if (nlhs > 2) plhs[2] = namedIn;
}
