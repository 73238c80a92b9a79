/*
 * Fits the host's output count to the results available, tells a real score from a failed one, and
 * turns warning flags into finished sentences.
 */
#include "mex/result_conversion.h"

#include <cstdio>

#include "frontend/time_stamps.h"

namespace vantorel {

int resultSlots(int nlhs) {
  // With nlhs 0 the answer is still 1; 3 stays 3, and 6 is cut to 4.
  if (nlhs < 1) return 1;
  return nlhs < kResultCount ? nlhs : kResultCount;
}

bool scoresComputed(float score) { return static_cast<double>(score) > -1.0; }

std::vector<std::string> callWarnings(const EstimatorDiagnostics& found,
                                      bool stampsLookLikeSeconds,
                                      int trialLength, float samplingRate) {
  std::vector<std::string> texts;
  const unsigned flags = estimatorWarnings(found);
  // Reused for each message, so a text must be copied into its own string before the next one
  // overwrites it.
  char line[512];
  for (unsigned flag : kAllEstimatorWarnings)
    if (flags & flag)
      texts.push_back(std::string(estimatorWarningMessage(flag, found, line,
                                                          sizeof line)) +
                      ".");
  if (stampsLookLikeSeconds) {
    // This text carries its own full stop; the flag messages get theirs appended above.
    std::snprintf(line, sizeof line,
                  "the time stamps look like seconds: they have fractions and "
                  "all lie within TrialLength / fs = %g s of 0, and were "
                  "truncated to whole sampling units; multiply them by fs.",
                  SecondsEvidence::trialSeconds(trialLength, samplingRate));
    texts.push_back(line);
  }
  return texts;
}

}  // namespace vantorel
