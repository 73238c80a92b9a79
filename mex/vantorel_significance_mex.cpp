// The MEX entry point VantorelSignificance(fs, TrialLength, TrialList, Fmin,
// Fmax, K, seed[, kind[, J]]): the oscillation score tested against K
// surrogate spike trains (scoring/surrogate_significance.h).
//
// A thin adapter like Vantorel's: the first five arguments convert exactly
// as there (mex_arguments.h), the others through surrogate_arguments.h; the
// test runs on every core; the result is one struct, built whole before it
// is handed to the host. It prints an entry line and one line for the
// outcome or the refusal; nothing is reported to the host as an error, and
// no C++ exception reaches it.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "mex/argument_conversion.h"
#include "mex/mex_arguments.h"
#include "mex/result_conversion.h"
#include "mex/surrogate_arguments.h"
#include "mex.h"
#include "scoring/spike_surrogates.h"
#include "scoring/surrogate_significance.h"

namespace {

const char kEntryLine[] =
    "Entry in VantorelSignificance: the oscillation score against surrogate "
    "spike trains ...\n";
const char kUsage[] =
    "VantorelSignificance expects 7 to 9 arguments: (fs, TrialLength, "
    "TrialList, Fmin, Fmax, K, seed[, kind[, J]]); see help "
    "VantorelSignificance.\n";
const char kOneResult[] =
    "VantorelSignificance returns one result, a struct; ask for one.\n";
const char kUnexpectedFailure[] =
    "VantorelSignificance failed unexpectedly; no result was created.\n";

// The struct's fields, in the order the help file lists them.
const char* const kFieldNames[] = {
    "score",       "confidence",  "frequency",  "surrogateMean",
    "surrogateSd", "z",           "pValue",     "surrogateScores",
    "exceedances", "unscorable",  "K",          "seed",
    "kind",        "jitter"};
constexpr int kFieldCount =
    static_cast<int>(sizeof kFieldNames / sizeof kFieldNames[0]);

// The characters of a char array, or an empty buffer when it is not one or
// cannot be read (the conversion then refuses the kind).
std::vector<char> textOf(const mxArray* array) {
  std::vector<char> text;
  if (array == nullptr || !mxIsChar(array)) return text;
  text.resize(mxGetNumberOfElements(array) + 1);
  if (mxGetString(array, text.data(), static_cast<mwSize>(text.size())) != 0)
    text.clear();
  return text;
}

mxArray* uint64Scalar(std::uint64_t value) {
  mxArray* array = mxCreateNumericMatrix(1, 1, mxUINT64_CLASS, mxREAL);
  if (array != nullptr) *static_cast<std::uint64_t*>(mxGetData(array)) = value;
  return array;
}

// Builds the whole struct, or returns null (after destroying what was
// made) when the host cannot give the storage.
mxArray* resultStruct(const vantorel::SignificanceResult& result,
                      const vantorel::SurrogateArguments& surrogates,
                      float Fmin, float Fmax) {
  mxArray* out = mxCreateStructMatrix(1, 1, kFieldCount,
                                      const_cast<const char**>(kFieldNames));
  if (out == nullptr) return nullptr;
  const std::size_t k = result.surrogateScores.size();
  mxArray* scores = mxCreateDoubleMatrix(1, static_cast<mwSize>(k), mxREAL);
  if (scores != nullptr)
    vantorel::widenInto(result.surrogateScores.data(), k, mxGetPr(scores));
  const bool jitterKind = surrogates.kind == vantorel::SurrogateKind::kJitter;
  mxArray* values[kFieldCount] = {
      mxCreateDoubleScalar(static_cast<double>(result.score)),
      mxCreateDoubleScalar(static_cast<double>(result.confidence)),
      mxCreateDoubleScalar(static_cast<double>(
          vantorel::clampFrequency(result.frequency, Fmin, Fmax))),
      mxCreateDoubleScalar(result.surrogateMean),
      mxCreateDoubleScalar(result.surrogateSd),
      mxCreateDoubleScalar(result.z),
      mxCreateDoubleScalar(result.pValue),
      scores,
      mxCreateDoubleScalar(static_cast<double>(result.exceedances)),
      mxCreateDoubleScalar(static_cast<double>(result.unscorable)),
      mxCreateDoubleScalar(static_cast<double>(surrogates.surrogateCount)),
      uint64Scalar(surrogates.seed),
      mxCreateString(vantorel::surrogateKindName(surrogates.kind)),
      jitterKind ? mxCreateDoubleScalar(static_cast<double>(surrogates.jitter))
                 : mxCreateDoubleMatrix(0, 0, mxREAL)};
  bool complete = true;
  for (int f = 0; f < kFieldCount; ++f) {
    // A field set in the struct belongs to it from then on.
    if (values[f] != nullptr) mxSetFieldByNumber(out, 0, f, values[f]);
    else complete = false;
  }
  if (!complete) {
    mxDestroyArray(out);
    return nullptr;
  }
  return out;
}

void respond(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  mexPrintf("%s", kEntryLine);
  if (nrhs < 7 || nrhs > 9) {
    mexPrintf("%s", kUsage);
    return;
  }
  if (nlhs > 1) {
    mexPrintf("%s", kOneResult);
    return;
  }

  vantorel::CallArguments call;
  if (!vantorel::convertFirstArguments(prhs, call)) return;

  const std::size_t extra = static_cast<std::size_t>(nrhs - 5);
  vantorel::ArrayView views[4];
  for (std::size_t i = 0; i < extra; ++i)
    views[i] = vantorel::viewOf(prhs[5 + i], false);
  const std::vector<char> kindText = nrhs >= 8 ? textOf(prhs[7])
                                               : std::vector<char>();
  vantorel::SurrogateArguments surrogates;
  const vantorel::SurrogateConversion conversion =
      vantorel::convertSurrogateArguments(
          views, extra, kindText.empty() ? nullptr : kindText.data(),
          surrogates);
  if (conversion.code != vantorel::SurrogateCode::kConverted) {
    char message[256];
    mexPrintf("%s", vantorel::surrogateArgumentMessage(conversion, message,
                                                       sizeof message));
    return;
  }

  vantorel::SignificanceSettings settings;
  settings.surrogateCount = surrogates.surrogateCount;
  settings.seed = surrogates.seed;
  settings.kind = surrogates.kind;
  settings.jitter = surrogates.jitter;
  settings.threadCount = 0;  // every core
  vantorel::SignificanceResult result;
  const vantorel::Status status = vantorel::surrogateSignificance(
      call.trials.trains(), call.trials.counts(), call.trials.count(),
      call.trialLength, call.samplingFrequency, call.Fmin, call.Fmax, settings,
      result);
  call.trials.clear();
  if (status != vantorel::kSuccess) {
    if (result.error == vantorel::SignificanceError::kObservedRefused) {
      char reason[512];
      mexPrintf("Surrogate test not computed: %s\n",
                vantorel::estimatorMessage(result.observedFailure, reason,
                                           sizeof reason));
    } else {
      mexPrintf("Surrogate test not computed: %s.\n",
                vantorel::significanceMessage(result.error));
    }
    return;
  }

  mxArray* out = resultStruct(result, surrogates, call.Fmin, call.Fmax);
  if (out == nullptr) {
    mexPrintf("%s", vantorel::kNoMemoryLine);
    return;
  }
  plhs[0] = out;
  mexPrintf("Score %.6g, p-value %.6g against %d %s surrogates (seed %llu).\n",
            static_cast<double>(result.score), result.pValue,
            surrogates.surrogateCount,
            vantorel::surrogateKindName(surrogates.kind),
            static_cast<unsigned long long>(surrogates.seed));
}

}  // namespace

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  vantorel::respondGuarded(respond, nlhs, plhs, nrhs, prhs, kUnexpectedFailure);
}
