// The MEX entry point: Vantorel(fs, TrialLength, TrialList, Fmin, Fmax).
//
// A thin adapter. It reads the host's arrays into ArrayViews, lets
// convertArguments check and convert them, echoes the converted values,
// runs one estimator computation and copies the results into new row
// vectors of doubles. All text goes to the host's console; nothing is ever
// reported to the host as an error, and no C++ exception of its own reaches
// it. Ctrl-C stops the call between trials and is handed back to the host
// (host_interrupt.h).
#include <cstddef>
#include <string>

#include "frontend/time_stamps.h"
#include "mex/argument_conversion.h"
#include "mex/mex_arguments.h"
#include "mex/result_conversion.h"
#include "mex.h"
#include "scoring/estimator_messages.h"
#include "scoring/oscillation_score_estimator.h"

namespace {

const char kEntryLine[] =
    "Entry in classic Vantorel function for a given set of trials ...\n";
const char kUsage[] =
    "The number of parameters does not match: Vantorel expects 5 parameters "
    "(see below).\n"
    "Parameter 1 - Sampling frequency [Double Number; Scalar]: "
    "The sampling frequency of the time stamps of neurons\n"
    "Parameter 2 - TrialLength [Integer Number; Scalar]: "
    "The length of a trial in sampling units\n"
    "Parameter 3 - TrialList [Cell Array of Vectors]: "
    "The list of trials holding the vectors with time stamps representing "
    "the trials\n"
    "Parameter 4 - Fmin [Double Number; Scalar]: "
    "The lowest frequency of interest\n"
    "Parameter 5 - Fmax [Double Number; Scalar]: "
    "The highest frequency of interest\n";
const char kComputeError[] =
    "Error computing the oscillation score and confidence score. Please "
    "check all parameters and inputs.\n";
const char kScoresComputed[] =
    "Oscillation score and confidence score computed successfully!\n";
const char kScoringProblems[] =
    "Problems encountered when computing the scores. Check the input data!\n";
const char kUnexpectedFailure[] =
    "Vantorel failed unexpectedly; no result was created.\n";

// Creates the results the host has room for, fills them, and only then
// hands them to the host, so that a failure leaves no partial answer.
bool returnResults(int nlhs, mxArray* plhs[],
                   const vantorel::OscillationScoreEstimator& estimator,
                   float Fmin, float Fmax) {
  const int slots = vantorel::resultSlots(nlhs);
  const int halfWidth = estimator.halfWidth();
  if (halfWidth <= 0) {  // a successful compute always sets M >= 8
    mexPrintf("%s", kComputeError);
    return false;
  }
  const std::size_t m = static_cast<std::size_t>(halfWidth);
  const std::size_t sizes[vantorel::kResultCount] = {3, m, 2 * m + 1,
                                                     2 * m + 1};
  mxArray* results[vantorel::kResultCount] = {};
  for (int r = 0; r < slots; ++r) {
    results[r] = mxCreateDoubleMatrix(1, static_cast<mwSize>(sizes[r]), mxREAL);
    if (results[r] == nullptr) {
      for (int k = 0; k < r; ++k) mxDestroyArray(results[k]);
      mexPrintf("%s", vantorel::kNoMemoryLine);
      return false;
    }
  }

  const float score = estimator.score();
  double* summary = mxGetPr(results[0]);
  summary[0] = static_cast<double>(score);
  summary[1] = static_cast<double>(estimator.confidence());
  summary[2] = static_cast<double>(
      vantorel::clampFrequency(estimator.frequency(), Fmin, Fmax));
  const float* arrays[vantorel::kResultCount] = {
      nullptr, estimator.spectrum(), estimator.averagedCorrelogram(),
      estimator.flattenedCorrelogram()};
  for (int r = 1; r < slots; ++r)
    vantorel::widenInto(arrays[r], sizes[r], mxGetPr(results[r]));
  for (int r = 0; r < slots; ++r) plhs[r] = results[r];

  mexPrintf("%s", vantorel::scoresComputed(score) ? kScoresComputed
                                                   : kScoringProblems);
  return true;
}

// One line for each reason to doubt the scores, after the outcome line.
void printWarnings(const vantorel::OscillationScoreEstimator& estimator,
                   const vantorel::CallArguments& call) {
  for (const std::string& text : vantorel::callWarnings(
           estimator.diagnostics(), call.stampsLookLikeSeconds,
           call.trialLength, call.samplingFrequency))
    mexPrintf("Warning: %s\n", text.c_str());
}

void respond(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[],
             vantorel::HostInterrupt& interrupt) {
  mexPrintf("%s", kEntryLine);
  if (nrhs != 5) {
    mexPrintf("%s", kUsage);
    return;
  }

  vantorel::CallArguments call;
  if (!vantorel::convertFirstArguments(prhs, call)) return;

  // The floats are widened, so the echo shows the values actually used.
  mexPrintf("Sampling frequency: %f\n",
            static_cast<double>(call.samplingFrequency));
  mexPrintf("Trial length, in sampling units: %d\n", call.trialLength);
  mexPrintf("Trials: %d\n", call.trials.count());
  mexPrintf("Fmin: %f\n", static_cast<double>(call.Fmin));
  mexPrintf("Fmax: %f\n", static_cast<double>(call.Fmax));

  vantorel::OscillationScoreEstimator estimator(call.samplingFrequency);
  // Ctrl-C stops the compute between trials; the call then prints nothing
  // more and creates no result.
  estimator.setProgress({vantorel::untilInterrupted, &interrupt});
  const vantorel::Status status = estimator.compute(
      call.trials.trains(), call.trials.counts(), call.trials.count(),
      call.trialLength, call.Fmin, call.Fmax);
  if (estimator.failure().error == vantorel::EstimatorError::kStopped) {
    // Handed back to the host once every owner is gone.
  } else if (status != vantorel::kSuccess) {
    char reason[512];
    mexPrintf("%s", kComputeError);
    mexPrintf("%s\n", vantorel::estimatorMessage(estimator.failure(), reason,
                                                 sizeof reason));
  } else if (returnResults(nlhs, plhs, estimator, call.Fmin, call.Fmax)) {
    printWarnings(estimator, call);
  }

  // The trial set goes first; the estimator is destroyed (and so reset)
  // on the way out.
  call.trials.clear();
}

}  // namespace

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  vantorel::respondGuarded(respond, nlhs, plhs, nrhs, prhs, kUnexpectedFailure);
}
