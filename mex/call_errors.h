// The identifiers the quiet entry points raise a mistake in the call with
// (error('vantorel:<id>', ...)) and each warning of a result with
// (warning('vantorel:<id>', ...)), so that try/catch, lasterror, lastwarn
// and warning('off', id) see them. Plain C++, tested without the host.
#pragma once

#include <string>
#include <vector>

#include "mex/argument_conversion.h"
#include "scoring/oscillation_score_estimator.h"
#include "scoring/score_form.h"

namespace vantorel {

// The call's mistakes, by what was wrong.
inline constexpr char kUsageError[] = "vantorel:usage";
inline constexpr char kOptionError[] = "vantorel:option";
inline constexpr char kArgumentError[] = "vantorel:argument";
inline constexpr char kBandError[] = "vantorel:band";
inline constexpr char kTrialLengthError[] = "vantorel:trialLength";
inline constexpr char kBinSizeError[] = "vantorel:binSize";
inline constexpr char kSecondsError[] = "vantorel:stampsInSeconds";
inline constexpr char kSurrogateError[] = "vantorel:surrogates";
inline constexpr char kMemoryError[] = "vantorel:outOfMemory";
// The positional test's answer for data it cannot test (no trials, an
// average that cannot be scored): it has no struct to say so in.
inline constexpr char kNotTestedError[] = "vantorel:notTested";

// The identifier of a conversion refusal (never kConverted or
// kEmptyTrialList, which are no mistakes).
const char* conversionErrorId(ConversionCode code);

// The identifier of a form's refusal to score (status not success, and not
// stopped).
const char* formErrorId(const FormScore& scoring);
// The identifier of an estimator's refusal alone.
const char* estimatorErrorId(const EstimatorFailure& failure);

// The refusal of time stamps that look like seconds, with the remedy,
// without a newline.
std::string secondsRefusal(int trialLength, float samplingRate);

// The identifiers of the warnings callWarnings gives for the same
// diagnostics, in the same order.
std::vector<std::string> callWarningIds(const EstimatorDiagnostics& found,
                                        bool stampsLookLikeSeconds);

// The warning of a compute that ran fewer threads than `requested` (0:
// every core) at correlogram half-width halfWidth, for more than the cores
// or than the memory at that window holds (planWorkers), and its
// identifier; empty when it ran what was asked.
inline constexpr char kFewerThreadsWarning[] = "vantorel:fewerThreads";
std::string fewerThreadsWarning(int requested, int halfWidth);

}  // namespace vantorel
