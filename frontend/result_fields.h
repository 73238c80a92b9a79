// The result fields every front end hands its user: one row per field, with
// its Python name (the binding's dict key), its MEX name (the struct's
// field) and its getter. The binding's dicts and the MEX structs are built
// by walking these tables, so a field added here reaches both; a field one
// front end leaves out has a null name there, and the row says why.
// Header-only; the core does not use it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "frontend/results.h"
#include "scoring/band_edge.h"
#include "scoring/oscillation_score_estimator.h"
#include "scoring/score_form.h"
#include "scoring/surrogate_significance.h"
#include "scoring/trial_jackknife.h"

namespace vantorel {

// How a field's value reaches each host, and what stands for one that is
// missing (the MEX struct / the Python dict).
enum class FieldKind {
  kNumber,          // a double; missing: NaN / None
  kOptionalNumber,  // a double; missing: [] / None
  kCount,           // a whole number; missing: NaN / None
  kOptionalCount,   // a whole number; missing: [] / None
  kSeed,            // a 64-bit seed: uint64 / int; missing: empty uint64 / None
  kFlag,            // a logical / bool; missing: false
  kText,            // missing: '' / None
  kTexts,           // lines: a cell of texts / a list of str
  kBin,             // a bin index, from 1 / from 0; missing: [] / None
  kBinPair,         // two bin indices likewise; missing: [] / None
  kPair,            // two doubles: a 1x2 row / a tuple; missing: [] / None
  kFloats,          // single-precision values widened to double: a row / an
                    // array; a null source gives zeros; missing: []
  kFrequencyGrid,   // the spectrum's M frequencies k rate / (2M) Hz
  kLagGrid,         // the correlogram's 2M + 1 lags (k - M) / rate s
};

// One field's value as its getter reads it.
struct FieldValue {
  bool missing = false;
  double number = std::numeric_limits<double>::quiet_NaN();
  long long count = 0;
  std::uint64_t seed = 0;
  bool flag = false;
  const char* text = "";
  const std::vector<std::string>* texts = nullptr;
  double pair[2] = {0.0, 0.0};
  int bins[2] = {-1, -1};
  // kFloats: the values and their count; the grids: M (count) and the rate
  // (number).
  const float* floats = nullptr;
  std::size_t size = 0;
};

// Which rows a front end may leave out of a call.
enum FieldGroup : unsigned {
  kAlwaysField = 0,
  // An array the MEX's 'arrays' false leaves empty.
  kArrayField = 1,
  // The interval over trials: in the Python dict only when it was asked for
  // (a caller reading the keys sees the same keys unless it asks); always in
  // the MEX struct, NaN when not formed.
  kIntervalField = 2,
};

namespace fields {

inline FieldValue missing() {
  FieldValue value;
  value.missing = true;
  return value;
}
inline FieldValue number(double x) {
  FieldValue value;
  value.number = x;
  return value;
}
inline FieldValue count(long long n) {
  FieldValue value;
  value.count = n;
  return value;
}
inline FieldValue flag(bool b) {
  FieldValue value;
  value.flag = b;
  return value;
}
inline FieldValue text(const char* t) {
  FieldValue value;
  value.text = t != nullptr ? t : "";
  value.missing = t == nullptr || t[0] == '\0';
  return value;
}
inline FieldValue bin(int b) {
  if (b < 0) return missing();
  FieldValue value;
  value.bins[0] = b;
  return value;
}
inline FieldValue binPair(int left, int right) {
  if (left < 0) return missing();
  FieldValue value;
  value.bins[0] = left;
  value.bins[1] = right;
  return value;
}
inline FieldValue pair(double a, double b) {
  FieldValue value;
  value.pair[0] = a;
  value.pair[1] = b;
  return value;
}
inline FieldValue floats(const float* values, std::size_t n) {
  FieldValue value;
  value.floats = values;
  value.size = n;
  return value;
}
inline FieldValue grid(int m, float rate) {
  FieldValue value;
  value.count = m;
  value.number = static_cast<double>(rate);
  return value;
}

}  // namespace fields

// What one score answer holds, as a front end has formed it.
struct ScoreView {
  // The compute's estimator; null when nothing was computed (a refusal):
  // every field of the results then reads missing.
  const OscillationScoreEstimator* estimator = nullptr;
  // The average was scored.
  bool scored = false;
  // The band asked for, which the frequency is clamped into.
  float Fmin = 0.0f;
  float Fmax = 0.0f;
  // The form asked for, its bin width, and the rate the arrays are at (0
  // when not computed).
  ScoreForm form = ScoreForm::kClassic;
  double binSeconds = 0.0;
  float rate = 0.0f;
  // The interval over trials; null when not asked for.
  const TrialJackknife* interval = nullptr;
  // The front end's texts: why not scored (or refused), the warnings, the
  // unit's note (unitNote) and the version.
  const char* reason = nullptr;
  const std::vector<std::string>* warnings = nullptr;
  // The identifier each warning is raised with in the MEX entries
  // (mex/call_errors.h); null where a front end has none.
  const std::vector<std::string>* warningIds = nullptr;
  const char* note = nullptr;
  const char* version = nullptr;
};

struct ScoreField {
  const char* snake;  // the Python dict's key; null: not in Python
  const char* camel;  // the MEX struct's field; null: not in the MEX
  FieldKind kind;
  unsigned group;
  FieldValue (*get)(const ScoreView&);
};

namespace fields {

inline const EstimatorDiagnostics* found(const ScoreView& view) {
  return view.estimator != nullptr ? &view.estimator->diagnostics() : nullptr;
}

// An interval bound; missing unless it was formed.
inline FieldValue bound(const ScoreView& view,
                        float JackknifeInterval::*which, bool ofScore) {
  if (view.interval == nullptr || view.interval->error != JackknifeError::kNone)
    return missing();
  const JackknifeInterval& interval =
      ofScore ? view.interval->score : view.interval->frequency;
  return number(static_cast<double>(interval.*which));
}

}  // namespace fields

// The score's fields in the MEX struct's order.
inline constexpr ScoreField kScoreFields[] = {
    {"score", "score", FieldKind::kNumber, kAlwaysField,
     [](const ScoreView& v) {
       return v.estimator ? fields::number(v.estimator->score())
                          : fields::missing();
     }},
    {"confidence", "confidence", FieldKind::kNumber, kAlwaysField,
     [](const ScoreView& v) {
       return v.estimator ? fields::number(v.estimator->confidence())
                          : fields::missing();
     }},
    // Clamped into the band; NaN when the average was not scored (the
    // estimator's -1, clamped, would read Fmin, which is no measurement).
    {"frequency", "frequency", FieldKind::kNumber, kAlwaysField,
     [](const ScoreView& v) {
       if (v.estimator == nullptr) return fields::missing();
       return v.scored ? fields::number(static_cast<double>(clampFrequency(
                             v.estimator->frequency(), v.Fmin, v.Fmax)))
                       : fields::number(std::numeric_limits<double>::quiet_NaN());
     }},
    {"spectrum", "spectrum", FieldKind::kFloats, kArrayField,
     [](const ScoreView& v) {
       if (v.estimator == nullptr) return fields::missing();
       return fields::floats(v.estimator->spectrum(),
                             static_cast<std::size_t>(v.estimator->halfWidth()));
     }},
    {"averaged", "averaged", FieldKind::kFloats, kArrayField,
     [](const ScoreView& v) {
       if (v.estimator == nullptr) return fields::missing();
       return fields::floats(v.estimator->averagedCorrelogram(),
                             static_cast<std::size_t>(v.estimator->binCount()));
     }},
    {"flattened", "flattened", FieldKind::kFloats, kArrayField,
     [](const ScoreView& v) {
       if (v.estimator == nullptr) return fields::missing();
       return fields::floats(v.estimator->flattenedCorrelogram(),
                             static_cast<std::size_t>(v.estimator->binCount()));
     }},
    // Python: ScoreResult.frequencies and .lags form them from M and rate.
    {nullptr, "frequencies", FieldKind::kFrequencyGrid, kArrayField,
     [](const ScoreView& v) {
       return v.estimator ? fields::grid(v.estimator->halfWidth(),
                                         v.estimator->samplingRate())
                          : fields::missing();
     }},
    {nullptr, "lags", FieldKind::kLagGrid, kArrayField,
     [](const ScoreView& v) {
       return v.estimator ? fields::grid(v.estimator->halfWidth(),
                                         v.estimator->samplingRate())
                          : fields::missing();
     }},
    {"peak_bounds", "peakBounds", FieldKind::kBinPair, kAlwaysField,
     [](const ScoreView& v) {
       const EstimatorDiagnostics* d = fields::found(v);
       return d ? fields::binPair(d->peakLeft, d->peakRight) : fields::missing();
     }},
    {"flattened_fraction", "flattenedFraction", FieldKind::kNumber,
     kAlwaysField,
     [](const ScoreView& v) {
       const EstimatorDiagnostics* d = fields::found(v);
       return d ? fields::number(d->flattenedFraction) : fields::missing();
     }},
    {"trial_scores", "trialScores", FieldKind::kFloats, kAlwaysField,
     [](const ScoreView& v) {
       const EstimatorDiagnostics* d = fields::found(v);
       return d ? fields::floats(d->trialScores.data(), d->trialScores.size())
                : fields::missing();
     }},
    {"warnings", "warnings", FieldKind::kTexts, kAlwaysField,
     [](const ScoreView& v) {
       FieldValue value;
       value.texts = v.warnings;
       return value;
     }},
    // Python: a warning's category is VantorelWarning, without an id.
    {nullptr, "warningIds", FieldKind::kTexts, kAlwaysField,
     [](const ScoreView& v) {
       FieldValue value;
       value.texts = v.warningIds;
       return value;
     }},
    // Python: ScoreResult.scored, from the reason.
    {nullptr, "scored", FieldKind::kFlag, kAlwaysField,
     [](const ScoreView& v) { return fields::flag(v.scored); }},
    {"reason", "reason", FieldKind::kText, kAlwaysField,
     [](const ScoreView& v) { return fields::text(v.reason); }},
    {"form", "form", FieldKind::kText, kAlwaysField,
     [](const ScoreView& v) { return fields::text(scoreFormName(v.form)); }},
    {"bin_seconds", "binSize", FieldKind::kOptionalNumber, kAlwaysField,
     [](const ScoreView& v) {
       return v.form == ScoreForm::kRobust ? fields::number(v.binSeconds)
                                           : fields::missing();
     }},
    {"rate", "rate", FieldKind::kNumber, kAlwaysField,
     [](const ScoreView& v) {
       return v.estimator ? fields::number(static_cast<double>(v.rate))
                          : fields::missing();
     }},
    {"band_bins", "bandBins", FieldKind::kBinPair, kAlwaysField,
     [](const ScoreView& v) {
       const EstimatorDiagnostics* d = fields::found(v);
       if (d == nullptr || d->bandPeakBin < 0) return fields::missing();
       return fields::binPair(d->bandLow, d->bandHigh);
     }},
    {"band_peak_bin", "bandPeakBin", FieldKind::kBin, kAlwaysField,
     [](const ScoreView& v) {
       const EstimatorDiagnostics* d = fields::found(v);
       return d ? fields::bin(d->bandPeakBin) : fields::missing();
     }},
    {"band_peak_is_local", "bandPeakIsLocal", FieldKind::kFlag, kAlwaysField,
     [](const ScoreView& v) {
       const EstimatorDiagnostics* d = fields::found(v);
       return fields::flag(d != nullptr && d->bandPeakIsLocal);
     }},
    {"spectrum_peak_hz", "spectrumPeakFrequency", FieldKind::kNumber,
     kAlwaysField,
     [](const ScoreView& v) {
       const EstimatorDiagnostics* d = fields::found(v);
       if (d == nullptr || d->spectrumPeakBin < 0) return fields::missing();
       return fields::number(d->spectrumPeakHz);
     }},
    {"spectrum_peak_magnitude", "spectrumPeakMagnitude", FieldKind::kNumber,
     kAlwaysField,
     [](const ScoreView& v) {
       const EstimatorDiagnostics* d = fields::found(v);
       if (d == nullptr || d->spectrumPeakBin < 0) return fields::missing();
       return fields::number(static_cast<double>(d->spectrumPeakMagnitude));
     }},
    {"peak_bounds_seconds", "peakBoundsSeconds", FieldKind::kPair,
     kAlwaysField,
     [](const ScoreView& v) {
       const EstimatorDiagnostics* d = fields::found(v);
       if (d == nullptr || d->peakLeft < 0) return fields::missing();
       return fields::pair(d->peakLeftSeconds, d->peakRightSeconds);
     }},
    {"band_edge", "bandEdge", FieldKind::kText, kAlwaysField,
     [](const ScoreView& v) {
       const EstimatorDiagnostics* d = fields::found(v);
       FieldValue value;
       value.text = bandEdgeName(d ? d->bandEdge : BandEdge::kNone);
       return value;
     }},
    {"band_edge_hz", "bandEdgeFrequency", FieldKind::kNumber, kAlwaysField,
     [](const ScoreView& v) {
       const EstimatorDiagnostics* d = fields::found(v);
       if (d == nullptr || d->bandEdge == BandEdge::kNone)
         return fields::missing();
       return fields::number(d->bandEdgeHz);
     }},
    {"stamps_past_end", "stampsPastEnd", FieldKind::kCount, kAlwaysField,
     [](const ScoreView& v) {
       const EstimatorDiagnostics* d = fields::found(v);
       return d ? fields::count(d->stampsPastEnd) : fields::missing();
     }},
    // Python: as_row() asks the core's composer with the test's facts.
    {nullptr, "note", FieldKind::kText, kAlwaysField,
     [](const ScoreView& v) {
       FieldValue value;
       value.text = v.note != nullptr ? v.note : "";
       return value;
     }},
    {"half_width", "halfWidth", FieldKind::kCount, kAlwaysField,
     [](const ScoreView& v) {
       return v.estimator ? fields::count(v.estimator->halfWidth())
                          : fields::missing();
     }},
    // MEX: rate is the same number.
    {"sampling_rate", nullptr, FieldKind::kNumber, kAlwaysField,
     [](const ScoreView& v) {
       return v.estimator
                  ? fields::number(static_cast<double>(v.estimator->samplingRate()))
                  : fields::missing();
     }},
    {"qualifying_trials", "qualifyingTrials", FieldKind::kCount, kAlwaysField,
     [](const ScoreView& v) {
       const EstimatorDiagnostics* d = fields::found(v);
       return d ? fields::count(d->qualifyingTrials) : fields::missing();
     }},
    {"empty_trials", "emptyTrials", FieldKind::kCount, kAlwaysField,
     [](const ScoreView& v) {
       const EstimatorDiagnostics* d = fields::found(v);
       return d ? fields::count(d->emptyTrials) : fields::missing();
     }},
    {"unscorable_trials", "unscorableTrials", FieldKind::kCount, kAlwaysField,
     [](const ScoreView& v) {
       const EstimatorDiagnostics* d = fields::found(v);
       return d ? fields::count(d->unscorableTrials) : fields::missing();
     }},
    {"spike_count", "spikeCount", FieldKind::kCount, kAlwaysField,
     [](const ScoreView& v) {
       const EstimatorDiagnostics* d = fields::found(v);
       return d ? fields::count(d->spikeTotal) : fields::missing();
     }},
    {"overlap_corrected", "overlapCorrected", FieldKind::kFlag, kAlwaysField,
     [](const ScoreView& v) {
       const EstimatorDiagnostics* d = fields::found(v);
       return fields::flag(d != nullptr && d->overlapCorrected);
     }},
    // NaN when the bounds were not found (no stretch to weigh).
    {"peak_remains_ratio", "peakRemainsRatio", FieldKind::kNumber,
     kAlwaysField,
     [](const ScoreView& v) {
       const EstimatorDiagnostics* d = fields::found(v);
       return d ? fields::number(d->peakRemainsRatio) : fields::missing();
     }},
    {"score_low", "scoreLow", FieldKind::kNumber, kIntervalField,
     [](const ScoreView& v) {
       return fields::bound(v, &JackknifeInterval::low, true);
     }},
    {"score_high", "scoreHigh", FieldKind::kNumber, kIntervalField,
     [](const ScoreView& v) {
       return fields::bound(v, &JackknifeInterval::high, true);
     }},
    {"frequency_low", "frequencyLow", FieldKind::kNumber, kIntervalField,
     [](const ScoreView& v) {
       return fields::bound(v, &JackknifeInterval::low, false);
     }},
    {"frequency_high", "frequencyHigh", FieldKind::kNumber, kIntervalField,
     [](const ScoreView& v) {
       return fields::bound(v, &JackknifeInterval::high, false);
     }},
    // The trials left out in turn; 0 when no interval was asked for.
    {"interval_trials", "intervalTrials", FieldKind::kCount, kIntervalField,
     [](const ScoreView& v) {
       return fields::count(v.interval != nullptr ? v.interval->trials : 0);
     }},
    // Python: vantorel.__version__.
    {nullptr, "version", FieldKind::kText, kAlwaysField,
     [](const ScoreView& v) {
       FieldValue value;
       value.text = v.version != nullptr ? v.version : "";
       return value;
     }},
};

// What one surrogate test answer holds, as a front end has formed it.
struct TestView {
  // The test's result; null when no test ran.
  const SignificanceResult* result = nullptr;
  // The settings as converted; known false when they were refused.
  bool known = false;
  int surrogateCount = 0;
  std::uint64_t seed = 0;
  SurrogateKind kind = SurrogateKind::kIsiShuffle;
  int jitter = 0;
  // The jitter the surrogates used, in samples at the form's rate.
  int jitterUsed = 0;
  // The band asked for, which the frequency is clamped into.
  float Fmin = 0.0f;
  float Fmax = 0.0f;
  // The verdict's text (the front end decides it with the core's rule).
  const char* verdict = nullptr;
};

struct TestField {
  const char* snake;  // the Python dict's key; null: not in Python
  const char* camel;  // the MEX struct's field (after the score's); null: not
                      // in the MEX
  FieldKind kind;
  FieldValue (*get)(const TestView&);
};

namespace fields {

inline bool jitterKind(const TestView& v) {
  return v.known && surrogateKindNeedsJitter(v.kind);
}

}  // namespace fields

// The test's fields in the order of the MEX struct's fields after the
// score's.
inline constexpr TestField kTestFields[] = {
    // MEX: the score struct's score, confidence and frequency come first.
    {"score", nullptr, FieldKind::kNumber,
     [](const TestView& v) {
       return v.result ? fields::number(static_cast<double>(v.result->score))
                       : fields::missing();
     }},
    {"confidence", nullptr, FieldKind::kNumber,
     [](const TestView& v) {
       return v.result
                  ? fields::number(static_cast<double>(v.result->confidence))
                  : fields::missing();
     }},
    {"frequency", nullptr, FieldKind::kNumber,
     [](const TestView& v) {
       return v.result ? fields::number(static_cast<double>(clampFrequency(
                             v.result->frequency, v.Fmin, v.Fmax)))
                       : fields::missing();
     }},
    // Python: SignificanceResult.tested, from the untestable reason.
    {nullptr, "tested", FieldKind::kFlag,
     [](const TestView& v) { return fields::flag(v.result != nullptr); }},
    {"p_value", "pValue", FieldKind::kNumber,
     [](const TestView& v) {
       return v.result ? fields::number(v.result->pValue) : fields::missing();
     }},
    {"z", "z", FieldKind::kNumber,
     [](const TestView& v) {
       return v.result ? fields::number(v.result->z) : fields::missing();
     }},
    {"surrogate_mean", "surrogateMean", FieldKind::kNumber,
     [](const TestView& v) {
       return v.result ? fields::number(v.result->surrogateMean)
                       : fields::missing();
     }},
    {"surrogate_sd", "surrogateSd", FieldKind::kNumber,
     [](const TestView& v) {
       return v.result ? fields::number(v.result->surrogateSd)
                       : fields::missing();
     }},
    {"surrogate_scores", "surrogateScores", FieldKind::kFloats,
     [](const TestView& v) {
       return v.result ? fields::floats(v.result->surrogateScores.data(),
                                        v.result->surrogateScores.size())
                       : fields::missing();
     }},
    {"exceedances", "exceedances", FieldKind::kCount,
     [](const TestView& v) {
       return v.result ? fields::count(v.result->exceedances)
                       : fields::missing();
     }},
    {"unscorable", "unscorable", FieldKind::kCount,
     [](const TestView& v) {
       return v.result ? fields::count(v.result->unscorable)
                       : fields::missing();
     }},
    // The surrogates drawn: K, or fewer where the sequential rule stopped
    // the test.
    {"surrogates_used", "surrogatesUsed", FieldKind::kCount,
     [](const TestView& v) {
       return v.result ? fields::count(v.result->surrogatesUsed)
                       : fields::missing();
     }},
    {"untestable_reason", "untestableReason", FieldKind::kText,
     [](const TestView& v) {
       return v.result ? fields::text(untestableMessage(v.result->untestable))
                       : fields::text(nullptr);
     }},
    // Python: SignificanceResult takes K, the seed, the kind and J from
    // its checked settings.
    {nullptr, "K", FieldKind::kCount,
     [](const TestView& v) {
       return v.known ? fields::count(v.surrogateCount) : fields::missing();
     }},
    {nullptr, "seed", FieldKind::kSeed,
     [](const TestView& v) {
       if (!v.known) return fields::missing();
       FieldValue value;
       value.seed = v.seed;
       return value;
     }},
    {nullptr, "kind", FieldKind::kText,
     [](const TestView& v) {
       return fields::text(v.known ? surrogateKindName(v.kind) : nullptr);
     }},
    {nullptr, "jitter", FieldKind::kOptionalCount,
     [](const TestView& v) {
       return fields::jitterKind(v) ? fields::count(v.jitter)
                                    : fields::missing();
     }},
    {"threads_used", "threads", FieldKind::kCount,
     [](const TestView& v) {
       return v.result ? fields::count(v.result->threadsUsed)
                       : fields::missing();
     }},
    // Python: SignificanceResult.verdict asks the core's rule.
    {nullptr, "verdict", FieldKind::kText,
     [](const TestView& v) {
       FieldValue value;
       value.text = v.verdict != nullptr ? v.verdict : "";
       return value;
     }},
    // MEX: the score struct's bandEdge and bandEdgeFrequency.
    {"band_edge", nullptr, FieldKind::kText,
     [](const TestView& v) {
       FieldValue value;
       value.text = bandEdgeName(v.result ? v.result->bandEdge : BandEdge::kNone);
       return value;
     }},
    {"band_edge_hz", nullptr, FieldKind::kNumber,
     [](const TestView& v) {
       if (v.result == nullptr || v.result->bandEdge == BandEdge::kNone)
         return fields::missing();
       return fields::number(v.result->bandEdgeHz);
     }},
    {"jitter_used", "jitterUsed", FieldKind::kOptionalCount,
     [](const TestView& v) {
       return fields::jitterKind(v) && v.result != nullptr
                  ? fields::count(v.jitterUsed)
                  : fields::missing();
     }},
};

constexpr int kScoreFieldTotal =
    static_cast<int>(sizeof kScoreFields / sizeof kScoreFields[0]);
constexpr int kTestFieldTotal =
    static_cast<int>(sizeof kTestFields / sizeof kTestFields[0]);

}  // namespace vantorel
