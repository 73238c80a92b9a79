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
  return "failed";
}

Verdict verdictOf(bool failed, bool scored, bool tested, double value,
                  BandEdge edge) {
  if (failed) return Verdict::kFailed;
  if (!scored) return Verdict::kNotScored;
  if (!tested) return Verdict::kNotTested;
  if (std::isnan(value)) return Verdict::kNotTestable;
  if (!(value <= kVerdictAlpha)) return Verdict::kNotRhythmic;
  switch (edge) {
    case BandEdge::kLower: return Verdict::kSlowerThanBand;
    case BandEdge::kUpper: return Verdict::kFasterThanBand;
    case BandEdge::kNone: break;
  }
  return Verdict::kRhythmic;
}

std::string unitNote(const NoteFacts& facts) {
  const auto given = [](const char* text) {
    return text != nullptr && text[0] != '\0';
  };
  const std::string reason = given(facts.reason) ? facts.reason : "";
  if (!facts.scored) return "not scored: " + reason;
  if (facts.testRefused) return "not tested: " + reason;
  std::string note;
  bool first = true;
  const auto add = [&note, &first](const std::string& part) {
    if (!first) note += "; ";
    note += part;
    first = false;
  };
  if (facts.warnings != nullptr)
    for (const std::string& warning : *facts.warnings) add(warning);
  if (given(facts.untestable))
    add(std::string("not testable: ") + facts.untestable);
  return note;
}

}  // namespace vantorel
