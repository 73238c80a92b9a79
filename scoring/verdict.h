// What a front end says about one neuron, decided once for all of them:
// its verdict and the note of its table row.
#pragma once

#include <string>
#include <vector>

#include "scoring/band_edge.h"

namespace vantorel {

struct EstimatorDiagnostics;
struct TrialBootstrap;

enum class Verdict {
  kRhythmic,          // positive, the band peak on no band edge
  kSlowerThanBand,    // positive, the band peak a lower band edge
  kFasterThanBand,    // positive, the band peak an upper band edge
  kNotRhythmic,       // negative
  kNotTestable,       // surrogates asked for, but the test cannot tell (NaN)
  kNotTested,         // no surrogates (K = 0)
  kNotScored,         // the average could not be scored
  kFailed,            // the unit could not be read, or its run failed
};

// Every verdict, in the order of the enum, and its text.
inline constexpr Verdict kAllVerdicts[] = {
    Verdict::kRhythmic,    Verdict::kSlowerThanBand, Verdict::kFasterThanBand,
    Verdict::kNotRhythmic, Verdict::kNotTestable,    Verdict::kNotTested,
    Verdict::kNotScored,   Verdict::kFailed};

// A test is positive when its deciding value is at most this.
constexpr double kVerdictAlpha = 0.05;

// "rhythmic", "slower than the band", "faster than the band", "not
// rhythmic", "not testable", "not tested", "not scored" or "failed".
const char* verdictText(Verdict verdict);
// Sets verdict from its text and returns true, or returns false for any
// other text (null included), leaving verdict as it was.
bool parseVerdict(const char* text, Verdict& verdict);

// The verdict, the first that holds of: failed; not scored; not tested
// (tested false: K = 0); not testable (value NaN); positive (value <=
// kVerdictAlpha) and a lower edge, an upper edge or neither; not rhythmic.
// value is the deciding one: q in a run over several units, p in a one-unit
// call. scored and tested are read only when the ones before them let it
// get there.
Verdict verdictOf(bool failed, bool scored, bool tested, double value,
                  BandEdge edge);

// What a unit's note is composed from.
struct NoteFacts {
  // The average was scored.
  bool scored = false;
  // Why the average was not scored, or why the test asked for could not
  // run; null or "" for none.
  const char* reason = nullptr;
  // Scored, and the test asked for could not run (reason says why).
  bool testRefused = false;
  // Why the test that ran cannot tell (untestableMessage); null or "" when
  // it can.
  const char* untestable = nullptr;
  // The score's warnings, each one line; null for none.
  const std::vector<std::string>* warnings = nullptr;
  // What the band edge advises (bandEdgeAdvice); null or "" for none. It
  // goes into the note only when the test was positive: a unit the test
  // does not call rhythmic is told no other band to try.
  const char* advice = nullptr;
  bool positive = false;
};

// The note of a unit's row, the first that holds of: "not scored: " and
// the reason; "not tested: " and the reason; else its warnings, then "not
// testable: " and why, joined by "; " ("" when there is nothing to say).
// The reason a test cannot tell comes after the warnings, which often say
// why (a rhythm locked to the trials' start, too few spikes).
std::string unitNote(const NoteFacts& facts);

// The band-edge warning's line: where the band's peak sits, the larger
// magnitude beyond the edge and, for a harmonic (bandEdgeHarmonic), the
// slow rhythm's frequency f0 and k. No advice: "" for no edge.
std::string bandEdgeNote(const EstimatorDiagnostics& diagnostics);

// What a band edge advises: "lower Fmin to ...", "raise Fmax above ...", or
// why no band fits these trials; "" for no edge.
std::string bandEdgeAdvice(const EstimatorDiagnostics& diagnostics);

// Why an interval over trials that was formed has NaN bounds: "frequency
// interval not determined: " and the reason; "" when its bounds are given
// or it was not formed.
std::string intervalNote(const TrialBootstrap& interval);

// One band of a unit in a scan of bands, as its summary line reads it.
struct BandFacts {
  std::string label;        // "theta", or "4-100" for a custom band
  double fmin = 0.0;        // Hz
  double fmax = 0.0;        // Hz
  Verdict verdict = Verdict::kNotTested;
  double frequency = 0.0;   // Hz, the band peak
  double score = 0.0;
};

// The one line that says where a unit is rhythmic, from its bands (any
// order): "rhythmic: " and each rhythmic band with its frequency ("delta
// 1.83 Hz, theta 7.81 Hz", in the bands' order, three significant
// digits), or "not rhythmic in any band tested". A rhythm on an edge two
// bands share, rhythmic in both (both peaks within an eighth of the edge's
// frequency of it), is named once: in the band whose peak lies farther
// inside it (that band holds the spectrum's local maximum), else in the one
// of higher score. A band slower (faster) than the band, with a named band
// below (above) it, adds nothing: the rhythm that leaks into its edge is
// named there. Other such verdicts follow in brackets, "(slower than the
// band in delta)".
std::string unitSummary(const std::vector<BandFacts>& bands);

// What one band of a unit stands for in its summary line.
enum class BandRole {
  kNamed,      // the line names this band's rhythm
  kElsewhere,  // its rhythm is one named in another band: the twin of a
               // rhythm on the edge they share, or slower (faster) than
               // the band with a named band below (above) it
  kAside,      // an edge verdict the line says in brackets
  kNone,       // nothing of it in the line (not rhythmic, not testable ...)
};

// "named", "elsewhere", "aside" or "none".
const char* bandRoleName(BandRole role);

// A band's role, and where its rhythm is named when that is elsewhere.
struct SummaryRole {
  BandRole role = BandRole::kNone;
  // For kElsewhere, the index (among the bands given) of the band that
  // names its rhythm: across the shared edge for a twin, the nearest named
  // band below (above) for one slower (faster) than the band; else -1.
  long long namedIn = -1;
};

// Each band's role by unitSummary's rule, in the order the bands are
// given: what a figure or a table counts, so that a rhythm is counted
// where the line names it, once.
std::vector<SummaryRole> summaryRoles(const std::vector<BandFacts>& bands);

}  // namespace vantorel
