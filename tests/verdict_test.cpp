#include "scoring/verdict.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <vector>

namespace vantorel {
namespace {

TEST(Verdict, OneRuleForEveryCase) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    bool failed, scored, tested;
    double value;
    BandEdge edge;
    const char* text;
  };
  // The rows fix the precedence: failed beats not scored, which beats not tested, then comes a NaN
  // value, then the comparison with 0.05. The edge counts only for a positive: 0.05 with kUpper is
  // faster, while 0.8 with kLower is not rhythmic.
  const Case cases[] = {
      {false, true, true, 0.01, BandEdge::kNone, "rhythmic"},
      {false, true, true, 0.05, BandEdge::kNone, "rhythmic"},  // at alpha: positive
      {false, true, true, 0.01, BandEdge::kLower, "slower than the band"},
      {false, true, true, 0.05, BandEdge::kUpper, "faster than the band"},
      {false, true, true, 0.0500001, BandEdge::kNone, "not rhythmic"},
      {false, true, true, 0.8, BandEdge::kLower, "not rhythmic"},  // a negative edge is negative
      {false, true, true, nan, BandEdge::kNone, "not testable"},
      {false, true, true, nan, BandEdge::kLower, "not testable"},
      {false, true, false, 0.01, BandEdge::kNone, "not tested"},   // K = 0: the value is not read
      {false, true, false, nan, BandEdge::kUpper, "not tested"},
      {false, false, true, 0.01, BandEdge::kNone, "not scored"},
      {false, false, false, nan, BandEdge::kNone, "not scored"},
      {true, true, true, 0.01, BandEdge::kNone, "failed"},
      {true, false, false, nan, BandEdge::kLower, "failed"},
  };
  for (const Case& c : cases)
    EXPECT_STREQ(verdictText(verdictOf(c.failed, c.scored, c.tested, c.value, c.edge)), c.text)
        << c.failed << c.scored << c.tested << " " << c.value;
}

TEST(Verdict, EveryVerdictHasItsOwnText) {
  std::set<std::string> texts;
  for (Verdict v : kAllVerdicts) texts.insert(verdictText(v));
  EXPECT_EQ(texts, (std::set<std::string>{"rhythmic", "slower than the band",
                                          "faster than the band", "not rhythmic",
                                          "not testable", "not tested", "not scored",
                                          "failed"}));
  EXPECT_EQ(texts.size(), sizeof kAllVerdicts / sizeof kAllVerdicts[0]);
  // Each text reads back as its verdict; anything else leaves it as it was.
  for (Verdict v : kAllVerdicts) {
    Verdict read = Verdict::kFailed;
    EXPECT_TRUE(parseVerdict(verdictText(v), read));
    EXPECT_EQ(read, v);
  }
  Verdict kept = Verdict::kRhythmic;
  EXPECT_FALSE(parseVerdict("Rhythmic", kept));
  EXPECT_FALSE(parseVerdict(nullptr, kept));
  EXPECT_EQ(kept, Verdict::kRhythmic);
}

TEST(UnitNote, FirstReasonThenWarningsThenWhyTheTestCannotTell) {
  const std::vector<std::string> none;
  const std::vector<std::string> two = {"few spikes", "locked to the start"};
  struct Case {
    bool scored;
    const char* reason;
    bool refused;
    const char* untestable;
    const std::vector<std::string>* warnings;
    const char* note;
  };
  const Case cases[] = {
      {false, "no spike pairs", false, nullptr, &two, "not scored: no spike pairs"},
      {false, "no spike pairs", true, "alike", &two, "not scored: no spike pairs"},
      {true, "trials too long", true, "alike", &two, "not tested: trials too long"},
      {true, nullptr, false, nullptr, nullptr, ""},
      {true, "", false, "", &none, ""},
      {true, nullptr, false, nullptr, &two, "few spikes; locked to the start"},
      {true, nullptr, false, "alike", &none, "not testable: alike"},
      {true, nullptr, false, "alike", &two,
       "few spikes; locked to the start; not testable: alike"},
  };
  for (const Case& c : cases) {
    NoteFacts facts;
    facts.scored = c.scored;
    facts.reason = c.reason;
    facts.testRefused = c.refused;
    facts.untestable = c.untestable;
    facts.warnings = c.warnings;
    EXPECT_EQ(unitNote(facts), c.note);
  }
}

TEST(UnitSummary, EachRhythmNamedOnceInTheBandThatHoldsIt) {
  const auto band = [](const char* label, double fmin, double fmax,
                       Verdict verdict, double frequency, double score) {
    BandFacts facts;
    facts.label = label;
    facts.fmin = fmin;
    facts.fmax = fmax;
    facts.verdict = verdict;
    facts.frequency = frequency;
    facts.score = score;
    return facts;
  };
  const Verdict yes = Verdict::kRhythmic, no = Verdict::kNotRhythmic;
  // Each case's roles are given in the order of its bands: N named, E and
  // the index of the band that names its rhythm, A aside (in brackets), -
  // none.
  const struct {
    std::vector<BandFacts> bands;
    const char* line;
    const char* roles;
  } cases[] = {
      {{band("theta", 4, 12, yes, 7.8125, 5), band("delta", 1, 4, yes,
                                                     1.8310546875, 5)},
       "rhythmic: delta 1.83 Hz, theta 7.81 Hz", "NN"},
      {{band("delta", 1, 4, no, 2, 1), band("theta", 4, 12,
                                             Verdict::kNotTestable, 5, 1)},
       "not rhythmic in any band tested", "--"},
      {{band("delta", 1, 4, yes, 4, 9), band("theta", 4, 12, yes, 4.39, 2)},
       "rhythmic: theta 4.39 Hz", "E1N"},
      {{band("delta", 1, 4, yes, 4, 2), band("theta", 4, 12, yes, 4, 9)},
       "rhythmic: theta 4 Hz", "E1N"},
      // A 12 Hz rhythm as a scan finds it: a bin inside theta, on beta's
      // lowest bin; named in theta, beta's twin named elsewhere.
      {{band("beta", 12, 30, yes, 12.0, 148),
        band("theta", 4, 12, yes, 11.979166984558105, 120),
        band("gamma", 30, 80, no, 35.9, 7)},
       "rhythmic: theta 12 Hz", "E1N-"},
      {{band("delta", 1, 4, yes, 1.83, 5),
        band("theta", 4, 12, Verdict::kSlowerThanBand, 4, 5)},
       "rhythmic: delta 1.83 Hz", "NE0"},
      {{band("delta", 1, 4, Verdict::kSlowerThanBand, 1, 5),
        band("4-100", 4, 100, Verdict::kFasterThanBand, 100, 5)},
       "not rhythmic in any band tested (slower than the band in delta; "
       "faster than the band in 4-100)", "AA"},
      // A 6 Hz rhythm leaking into beta's and gamma's lower edges: named
      // once, in theta, and neither edge said.
      {{band("theta", 4, 12, yes, 6.08, 110),
        band("beta", 12, 30, Verdict::kSlowerThanBand, 12, 90),
        band("gamma", 30, 80, Verdict::kSlowerThanBand, 30.03, 12),
        band("high-gamma", 80, 150, no, 83.7, 3)},
       "rhythmic: theta 6.08 Hz", "NE0E0-"},
      // Slower than beta with no rhythm named below it: said aside.
      {{band("theta", 4, 12, no, 6, 2),
        band("beta", 12, 30, Verdict::kSlowerThanBand, 12, 5),
        band("gamma", 30, 80, yes, 40, 9)},
       "rhythmic: gamma 40 Hz (slower than the band in beta)", "-AN"},
      // Faster than beta, with rhythms named in gamma and above: the
      // nearest names it.
      {{band("high-gamma", 80, 150, yes, 120, 9),
        band("beta", 12, 30, Verdict::kFasterThanBand, 30, 5),
        band("gamma", 30, 80, yes, 60, 9)},
       "rhythmic: gamma 60 Hz, high-gamma 120 Hz", "NE2N"},
      // A narrow band whose rhythm is on both its edges: the twins point
      // at the band that holds it last.
      {{band("a", 9, 10, yes, 10.0, 5), band("b", 10, 10.5, yes, 10.25, 5),
        band("c", 10.5, 12, yes, 11.0, 5)},
       "rhythmic: c 11 Hz", "E2E2N"},
      // Edges that are not numbers sort after every band, in the given
      // order.
      {{band("b", NAN, 4, yes, 5, 1), band("delta", 1, 4, yes, 2, 1),
        band("a", NAN, NAN, yes, 6, 1)},
       "rhythmic: delta 2 Hz, b 5 Hz, a 6 Hz", "NNN"},
      {{}, "not rhythmic in any band tested", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(unitSummary(c.bands), c.line);
    // A band named elsewhere says where: E then the index of the band
    // that names its rhythm.
    std::string roles;
    for (const SummaryRole& role : summaryRoles(c.bands)) {
      roles += role.role == BandRole::kNamed       ? "N"
               : role.role == BandRole::kElsewhere ? "E"
               : role.role == BandRole::kAside     ? "A"
                                                   : "-";
      if (role.role == BandRole::kElsewhere)
        roles += std::to_string(role.namedIn);
      else
        EXPECT_EQ(role.namedIn, -1) << c.line;
    }
    EXPECT_EQ(roles, c.roles) << c.line;
  }
}

TEST(BandEdge, NamesReadBack) {
  for (BandEdge edge : {BandEdge::kNone, BandEdge::kLower, BandEdge::kUpper}) {
    BandEdge read = edge == BandEdge::kNone ? BandEdge::kUpper : BandEdge::kNone;
    EXPECT_TRUE(parseBandEdge(bandEdgeName(edge), read));
    EXPECT_EQ(read, edge);
  }
  BandEdge kept = BandEdge::kLower;
  EXPECT_FALSE(parseBandEdge("Lower", kept));
  EXPECT_FALSE(parseBandEdge(nullptr, kept));
  EXPECT_EQ(kept, BandEdge::kLower);
}

}  // namespace
}  // namespace vantorel
