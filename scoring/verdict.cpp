#include "scoring/verdict.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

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

namespace {

// Two peaks this close to the edge two bands share, as a share of its
// frequency, are one rhythm on that edge.
constexpr double kSameEdge = 0.125;

bool sameEdgeRhythm(const BandFacts& lower, const BandFacts& upper) {
  if (lower.fmax != upper.fmin) return false;
  const double edge = lower.fmax;
  return std::fabs(lower.frequency - edge) <= kSameEdge * edge &&
         std::fabs(upper.frequency - edge) <= kSameEdge * edge;
}

// Whether upper's band rather than lower's holds their shared rhythm.
bool holdsPeak(const BandFacts& upper, const BandFacts& lower) {
  const double edge = lower.fmax;
  const double away = std::fabs(upper.frequency - edge);
  const double otherAway = std::fabs(lower.frequency - edge);
  if (away != otherAway) return away > otherAway;
  return upper.score > lower.score;
}

}  // namespace

std::string unitSummary(const std::vector<BandFacts>& bands) {
  std::vector<const BandFacts*> ordered;
  for (const BandFacts& band : bands) ordered.push_back(&band);
  std::stable_sort(ordered.begin(), ordered.end(),
                   [](const BandFacts* a, const BandFacts* b) {
                     return a->fmin != b->fmin ? a->fmin < b->fmin
                                               : a->fmax < b->fmax;
                   });
  std::vector<const BandFacts*> named;
  for (const BandFacts* band : ordered) {
    if (band->verdict != Verdict::kRhythmic) continue;
    const BandFacts** twin = nullptr;
    for (const BandFacts*& kept : named)
      if (sameEdgeRhythm(*kept, *band)) twin = &kept;
    if (twin == nullptr)
      named.push_back(band);
    else if (holdsPeak(*band, **twin))
      *twin = band;
  }
  std::string said;
  for (const BandFacts* band : ordered) {
    const bool slower = band->verdict == Verdict::kSlowerThanBand;
    if (!slower && band->verdict != Verdict::kFasterThanBand) continue;
    bool beside = false;
    for (const BandFacts* kept : named)
      beside = beside || (slower ? kept->fmax == band->fmin
                                 : kept->fmin == band->fmax);
    if (beside) continue;
    said += said.empty() ? "" : "; ";
    said += std::string(verdictText(band->verdict)) + " in " + band->label;
  }
  std::string line;
  if (named.empty()) {
    line = "not rhythmic in any band tested";
  } else {
    line = "rhythmic: ";
    for (std::size_t i = 0; i < named.size(); ++i) {
      char frequency[32];
      std::snprintf(frequency, sizeof frequency, "%.3g", named[i]->frequency);
      line += (i ? ", " : "") + named[i]->label + " " + frequency + " Hz";
    }
  }
  if (!said.empty()) line += " (" + said + ")";
  return line;
}

}  // namespace vantorel
