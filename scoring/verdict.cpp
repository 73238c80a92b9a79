/*
 * Turns a unit's test outcome and spectrum peaks into a verdict, the texts of its note and one
 * summary line over several bands. verdictOf decides by a fixed order of questions, and the note
 * functions format diagnostics into single lines, empty when there is nothing to say. For a scan
 * of bands, summaryRoles first settles which band names each rhythm and then attaches the edge
 * verdicts to those bands; unitSummary only prints the roles it returns. The functions share no
 * mutable state, so a result depends on the arguments alone.
 */
#include "scoring/verdict.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "scoring/estimator_messages.h"
#include "scoring/oscillation_score_estimator.h"
#include "scoring/trial_bootstrap.h"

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
  // Reached only by a value outside the enumerators. It stays outside the switch, without a
  // default case, so that a compiler can still warn about an enumerator without a text.
  return "failed";
}

bool parseVerdict(const char* text, Verdict& verdict) {
  if (text == nullptr) return false;
  // Compares with verdictText itself, so writing and parsing share one table of texts. A new
  // verdict must also enter kAllVerdicts, or its text will not parse.
  for (Verdict v : kAllVerdicts)
    if (std::strcmp(text, verdictText(v)) == 0) {
      verdict = v;
      return true;
    }
  return false;
}

Verdict verdictOf(bool failed, bool scored, bool tested, double value,
                  BandEdge edge) {
  if (failed) return Verdict::kFailed;
  if (!scored) return Verdict::kNotScored;
  if (!tested) return Verdict::kNotTested;
  // Must come before the comparison: a NaN fails every <=, so it would otherwise read as not
  // rhythmic.
  if (std::isnan(value)) return Verdict::kNotTestable;
  // The limit itself is positive: 0.05 goes on to the edge switch, 0.051 stops here.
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
  // The null check matters because a std::string must not be built from a null pointer.
  const std::string reason = given(facts.reason) ? facts.reason : "";
  if (!facts.scored) return "not scored: " + reason;
  if (facts.testRefused) return "not tested: " + reason;
  std::string note;
  // A flag rather than note.empty(), so that a first part that is itself empty still counts and
  // the next one gets its separator.
  bool first = true;
  const auto add = [&note, &first](const std::string& part) {
    if (!first) note += "; ";
    note += part;
    first = false;
  };
  if (facts.warnings != nullptr)
    for (const std::string& warning : *facts.warnings) add(warning);
  if (facts.positive && given(facts.advice)) add(facts.advice);
  if (given(facts.untestable))
    add(std::string("not testable: ") + facts.untestable);
  return note;
}

std::string bandEdgeNote(const EstimatorDiagnostics& d) {
  if (d.bandEdge == BandEdge::kNone) return "";
  const double fs = static_cast<double>(d.samplingRate);
  // Bin k lies at k * fs / (2 * halfWidth): at 1000 Hz with a half width of 500, bin 8 is 8 Hz. A
  // half width of 0 would divide by zero, so it gives 0 Hz.
  const double peakHz = d.halfWidth > 0 ? static_cast<double>(d.bandPeakBin) *
                                              fs / (2.0 * d.halfWidth)
                                        : 0.0;
  const bool lower = d.bandEdge == BandEdge::kLower;
  // The band's top bin is capped at halfWidth - 1: with bandHigh and halfWidth both 500, a peak in
  // bin 499 counts as sitting in the highest bin.
  const int lastBandBin =
      d.bandHigh < d.halfWidth - 1 ? d.bandHigh : d.halfWidth - 1;
  const bool onEdgeBin =
      d.bandPeakBin == (lower ? d.bandLow : lastBandBin);
  char text[512];
  // Asked before the edge-bin case, because a harmonic may also fall in the band's lowest bin and
  // the harmonic text tells more.
  if (lower && d.bandEdgeHarmonic >= 2)
    std::snprintf(text, sizeof text,
                  "the band's largest magnitude (%.4g Hz) is harmonic %d of "
                  "a larger peak below the band, at f0 = %.4g Hz: the band "
                  "reads a slower rhythm's harmonic",
                  peakHz, d.bandEdgeHarmonic, d.bandEdgeHz);
  else if (onEdgeBin)
    std::snprintf(text, sizeof text,
                  "the band's largest magnitude sits in its %s bin (%.4g Hz) "
                  "and the spectrum is larger %s the band, at %.4g Hz: a %s "
                  "rhythm leaks into the band's edge",
                  lower ? "lowest" : "highest", peakHz,
                  lower ? "below" : "above", d.bandEdgeHz,
                  lower ? "slower" : "faster");
  else
    std::snprintf(text, sizeof text,
                  "the spectrum's peak %s the band, at %.4g Hz, is larger "
                  "than the band's largest magnitude (%.4g Hz): a %s rhythm "
                  "leaks into the band",
                  lower ? "below" : "above", d.bandEdgeHz, peakHz,
                  lower ? "slower" : "faster");
  return text;
}

// An upper edge is settled by Fmax alone. For a lower edge the remedies are tried in order: an
// Fmin that can be used now, then the trial length a lower Fmin would need, and last the statement
// that neither exists.
std::string bandEdgeAdvice(const EstimatorDiagnostics& d) {
  if (d.bandEdge == BandEdge::kNone) return "";
  const double fs = static_cast<double>(d.samplingRate);
  const BandEdgeRemedy remedy = bandEdgeRemedy(d);
  char text[256];
  if (d.bandEdge == BandEdge::kUpper) {
    if (remedy.canRaiseFmax)
      std::snprintf(text, sizeof text,
                    "raise Fmax above %.4g Hz (fs / 2 = %.4g Hz at most)",
                    d.bandEdgeHz, fs * 0.5);
    else
      std::snprintf(text, sizeof text, "Fmax is at fs / 2 = %.4g Hz, the limit",
                    fs * 0.5);
  } else if (remedy.lowerFmin > 0.0) {
    std::snprintf(text, sizeof text, "lower Fmin to %.4g Hz", remedy.lowerFmin);
  } else if (remedy.neededTrialLength > 0) {
    // neededTrialLength counts sampling units, so dividing by fs gives seconds: 2000 units at 1000
    // Hz print as 2 s.
    std::snprintf(text, sizeof text,
                  "no lower Fmin fits these trials: Fmin = %.4g Hz needs "
                  "trials of at least %.4g s (%d sampling units at %.6g Hz)",
                  remedy.neededFmin, remedy.neededTrialLength / fs,
                  remedy.neededTrialLength, fs);
  } else {
    std::snprintf(text, sizeof text,
                  "no lower Fmin fits these trials, nor a window at %.6g Hz",
                  fs);
  }
  return text;
}

std::string intervalNote(const TrialBootstrap& interval) {
  if (interval.error != BootstrapError::kNone ||
      interval.undetermined == UndeterminedReason::kNone)
    return "";
  char text[256];
  // Any reason other than kWiderThanBand gets the band's-edge wording, so a further
  // UndeterminedReason needs a branch of its own here.
  std::snprintf(text, sizeof text,
                "frequency interval not determined: resampled peaks "
                "%.4g-%.4g Hz, %s",
                static_cast<double>(interval.foundLow),
                static_cast<double>(interval.foundHigh),
                interval.undetermined == UndeterminedReason::kWiderThanBand
                    ? "over a third of the band"
                    : "at the band's edge");
  return text;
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
  // With the edge at 8 Hz, peaks at 7.5 and 8.9 Hz lie 0.5 and 0.9 Hz away, so the upper band
  // holds the rhythm. Scores count only at equal distance, and equal scores leave it with the
  // lower band.
  if (away != otherAway) return away > otherAway;
  return upper.score > lower.score;
}

}  // namespace

const char* bandRoleName(BandRole role) {
  switch (role) {
    case BandRole::kNamed: return "named";
    case BandRole::kElsewhere: return "elsewhere";
    case BandRole::kAside: return "aside";
    case BandRole::kNone: return "none";
  }
  return "none";
}

namespace {

// x before y, a NaN after every number: a strict weak order whatever the
// caller's edges hold, as the sort needs.
bool before(double x, double y) {
  return std::isnan(y) ? !std::isnan(x) : x < y;
}

// The bands' indices in the order the line reads them: by Fmin, then Fmax,
// the given order among equal ones.
std::vector<std::size_t> lineOrder(const std::vector<BandFacts>& bands) {
  std::vector<std::size_t> order(bands.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&bands](std::size_t a, std::size_t b) {
                     const BandFacts& x = bands[a];
                     const BandFacts& y = bands[b];
                     if (before(x.fmin, y.fmin)) return true;
                     // Asking the reverse as well separates a larger Fmin from an equal one; Fmax
                     // decides only between equal ones, as for 4-8 before 4-12.
                     if (before(y.fmin, x.fmin)) return false;
                     return before(x.fmax, y.fmax);
                   });
  return order;
}

}  // namespace

std::vector<SummaryRole> summaryRoles(const std::vector<BandFacts>& bands) {
  std::vector<SummaryRole> roles(bands.size());
  const auto elsewhere = [&roles](std::size_t band, std::size_t namedIn) {
    roles[band].role = BandRole::kElsewhere;
    roles[band].namedIn = static_cast<long long>(namedIn);
  };
  const std::vector<std::size_t> order = lineOrder(bands);
  // The rhythmic bands, a rhythm on a shared edge kept in the band that
  // holds it and its twin marked as named there.
  std::vector<std::size_t> named;
  // Going by rising Fmin means that a kept band comes before bands[i] in line order, which is the
  // argument order sameEdgeRhythm needs.
  for (std::size_t i : order) {
    if (bands[i].verdict != Verdict::kRhythmic) continue;
    // Points at the entry in named, so the winner can replace the loser in place. named grows only
    // when no twin was found, so the pointer is not invalidated while in use.
    std::size_t* twin = nullptr;
    for (std::size_t& kept : named)
      if (sameEdgeRhythm(bands[kept], bands[i])) twin = &kept;
    if (twin == nullptr) {
      named.push_back(i);
      roles[i].role = BandRole::kNamed;
    } else if (holdsPeak(bands[i], bands[*twin])) {
      // Marks the old holder while *twin still gives its index; after the assignment below, that
      // index would be lost.
      elsewhere(*twin, i);
      roles[i].role = BandRole::kNamed;
      *twin = i;
    } else {
      elsewhere(i, *twin);
    }
  }
  // A twin whose band lost its rhythm to a later twin points on to that
  // one (a narrow band can share a rhythm across both its edges).
  for (SummaryRole& role : roles) {
    if (role.role != BandRole::kElsewhere) continue;
    // Take bands 4-8, 8-9 and 9-12 with peaks at 7.5, 8.9 and 9.5 Hz. The second takes the rhythm
    // from the first, then loses it to the third, so the first band's namedIn moves from 1 to 2. A
    // link leads to a band that was named when it was set, so the chain ends at a named one; the
    // hop count bounds the walk.
    for (std::size_t hops = 0; hops < roles.size(); ++hops) {
      const SummaryRole& next = roles[static_cast<std::size_t>(role.namedIn)];
      if (next.role == BandRole::kNamed) break;
      role.namedIn = next.namedIn;
    }
  }
  // Runs after the rhythmic bands are settled, because an edge verdict may point only at a band
  // that is still named. Indices taken from named are final and need no further hops.
  for (std::size_t i : order) {
    const bool slower = bands[i].verdict == Verdict::kSlowerThanBand;
    if (!slower && bands[i].verdict != Verdict::kFasterThanBand) continue;
    // The nearest named band below (above): the rhythm leaking into this
    // band's lower (upper) edge, or a harmonic of it.
    const BandFacts* nearest = nullptr;
    // Read only when nearest is set, so the 0 is never taken for a found band.
    std::size_t at = 0;
    for (std::size_t kept : named) {
      const BandFacts& k = bands[kept];
      // For a slower verdict in 8-12, named bands 1-4 and 4-8 both end at or below 8, and 4-8 wins
      // with the higher fmax. A named band that overlaps this one is not beyond its edge and is
      // passed over.
      const bool beyond = slower ? k.fmax <= bands[i].fmin
                                 : k.fmin >= bands[i].fmax;
      const bool nearer =
          nearest == nullptr ||
          (slower ? k.fmax > nearest->fmax : k.fmin < nearest->fmin);
      if (beyond && nearer) {
        nearest = &k;
        at = kept;
      }
    }
    if (nearest != nullptr)
      elsewhere(i, at);
    else
      roles[i].role = BandRole::kAside;
  }
  return roles;
}

std::string unitSummary(const std::vector<BandFacts>& bands) {
  const std::vector<SummaryRole> roles = summaryRoles(bands);
  std::string named, aside;
  // lineOrder gives indices into the caller's order, the same order roles is in, so roles[i] and
  // bands[i] belong together although the line is read by frequency.
  for (std::size_t i : lineOrder(bands)) {
    const BandFacts& band = bands[i];
    if (roles[i].role == BandRole::kNamed) {
      char frequency[32];
      // Three significant digits without trailing zeros: 12.34 prints as 12.3 and 4.0 as 4.
      std::snprintf(frequency, sizeof frequency, "%.3g", band.frequency);
      named += (named.empty() ? "" : ", ") + band.label + " " + frequency +
               " Hz";
    } else if (roles[i].role == BandRole::kAside) {
      aside += (aside.empty() ? "" : "; ") +
               std::string(verdictText(band.verdict)) + " in " + band.label;
    }
  }
  std::string line = named.empty() ? "not rhythmic in any band tested"
                                   : "rhythmic: " + named;
  // The bracket also follows a line that names no rhythm, as in "not rhythmic in any band tested
  // (slower than the band in delta)".
  if (!aside.empty()) line += " (" + aside + ")";
  return line;
}

}  // namespace vantorel
