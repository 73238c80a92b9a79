/*
 * Reduces the outcome of one unit's test to a single verdict and gives each verdict its fixed
 * text; the checks run from failure down to the band edge, and the first that holds decides.
 */
#include "scoring/verdict.h"

#include <cmath>

namespace vantorel {

const char* verdictText(Verdict verdict) {
  switch (verdict) {
    case Verdict::kRhythmic: return "rhythmic";
    case Verdict::kSlowerThanBand: return "slower than the band";
    case Verdict::kFasterThanBand: return "faster than the band";
    case Verdict::kNotRhythmic: return "not rhythmic";
    case Verdict::kNotTestable: return "not testable";
    case Verdict::kNotTested: return "not tested";
    case Verdict::kNotScored: return "not scored";
    case Verdict::kFailed: return "failed";
  }
  // Reached only by a value outside the enum.
  return "failed";
}

Verdict verdictOf(bool failed, bool scored, bool tested, double value,
                  BandEdge edge) {
  if (failed) return Verdict::kFailed;
  if (!scored) return Verdict::kNotScored;
  if (!tested) return Verdict::kNotTested;
  if (std::isnan(value)) return Verdict::kNotTestable;
  // The limit itself is positive: 0.05 goes on to the edges, 0.051 stops here.
  if (!(value <= kVerdictAlpha)) return Verdict::kNotRhythmic;
  switch (edge) {
    case BandEdge::kLower: return Verdict::kSlowerThanBand;
    case BandEdge::kUpper: return Verdict::kFasterThanBand;
    case BandEdge::kNone: break;
  }
  return Verdict::kRhythmic;
}

}  // namespace vantorel
