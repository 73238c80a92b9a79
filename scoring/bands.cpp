#include "scoring/bands.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>

namespace vantorel {

std::string customBandLabel(double Fmin, double Fmax) {
  char label[64];
  std::snprintf(label, sizeof label, "%g-%g", Fmin, Fmax);
  return label;
}

bool bandFitsBelow(double Fmax, double nyquist) { return Fmax <= nyquist; }

bool holdsBand(float samplingRate, float Fmin, float Fmax, int length,
               const FormSettings& form) {
  int halfWidth = 0;
  return checkFormSettings(samplingRate, Fmin, Fmax, length, form, halfWidth)
             .error == FormError::kNone;
}

namespace {

// A length counted in 64 bits, held when it is a trial length at all.
bool holds(float samplingRate, float Fmin, float Fmax, std::int64_t length,
           const FormSettings& form) {
  return length >= 1 && length <= INT_MAX &&
         holdsBand(samplingRate, Fmin, Fmax, static_cast<int>(length), form);
}

}  // namespace

Status bandTrials(double fs, float Fmin, float Fmax, const FormSettings& form,
                  BandTrials& out) {
  out = BandTrials();
  // A rate out of the float range reaches the checks as NaN, refused there
  // with the estimator's reason.
  const float samplingRate = fs > 0.0 && fs <= FLT_MAX
                                 ? static_cast<float>(fs)
                                 : std::numeric_limits<float>::quiet_NaN();
  out.check = checkFormSettings(samplingRate, Fmin, Fmax, INT_MAX, form,
                                out.halfWidth);
  if (out.check.error != FormError::kNone) return -1;
  // The rate M is counted at: fs, or fs over the samples of a bin.
  const double rate = samplingRate;
  const double formRate =
      form.form == ScoreForm::kRobust
          ? static_cast<double>(
                static_cast<float>(rate / (rate * form.binSeconds)))
          : rate;
  const double first =
      std::ceil(static_cast<double>(out.halfWidth) * fs / formRate - 1e-6);
  if (!(first <= static_cast<double>(INT_MAX))) {
    out.tooLong = true;
    return -1;
  }
  std::int64_t length = std::max<std::int64_t>(1, static_cast<std::int64_t>(first));
  while (!holds(samplingRate, Fmin, Fmax, length, form)) {
    length += std::max<std::int64_t>(1, length / 1000);
    if (length > INT_MAX) {
      out.tooLong = true;
      return -1;
    }
  }
  while (length > 1 && holds(samplingRate, Fmin, Fmax, length - 1, form))
    --length;
  out.shortest = static_cast<int>(length);
  const double needs = static_cast<double>(out.shortest) / fs;
  double seconds = std::max(static_cast<double>(kShortestBandTrialSeconds),
                            std::ceil(needs - 1e-9));
  // Whole seconds at fs, rounded half to even; a rate of fractional samples
  // a second may need one more.
  for (;;) {
    const double samples = std::nearbyint(seconds * fs);
    if (!(samples <= static_cast<double>(INT_MAX))) {
      out.tooLong = true;
      return -1;
    }
    length = static_cast<std::int64_t>(samples);
    if (holds(samplingRate, Fmin, Fmax, length, form)) break;
    seconds += 1.0;
  }
  out.length = static_cast<int>(length);
  return 0;
}

}  // namespace vantorel
