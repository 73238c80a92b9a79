// The bands a run over units scores each unit in, and the trials a band
// gets: one rule for every front end.
#pragma once

#include <string>

#include "scoring/score_form.h"

namespace vantorel {

// A named band of the field's oscillations, Hz.
struct NamedBand {
  const char* name;
  double Fmin;
  double Fmax;
};

// The standard bands, in the order a scan reports them: each a range over
// which one kind of rhythm is reported, and narrow enough (about a factor
// of three) that the windows its Fmin sets suit every rhythm in it.
inline constexpr NamedBand kStandardBands[] = {{"delta", 1.0, 4.0},
                                               {"theta", 4.0, 12.0},
                                               {"beta", 12.0, 30.0},
                                               {"gamma", 30.0, 80.0},
                                               {"high-gamma", 80.0, 150.0}};

// The label of a band of its own edges: "%g-%g" ("4-100").
std::string customBandLabel(double Fmin, double Fmax);

// Whether a band up to Fmax Hz fits below nyquist, half the binned rate.
bool bandFitsBelow(double Fmax, double nyquist);

// Trials cut for a band without a given length are whole seconds, and at
// least this many: enough cycles of the slowest rhythm of a band for a
// correlogram that shows it.
constexpr int kShortestBandTrialSeconds = 3;

// A band's window and the trials that hold it, in samples at fs.
struct BandTrials {
  FormCheck check;     // why the band was refused (error kNone: it was not)
  int halfWidth = 0;   // M, at the form's rate
  int shortest = 0;    // the shortest trial that holds M
  int length = 0;      // the trials back to back it gets without a length
  bool tooLong = false;  // refused: its trials pass 2^31 - 1 samples
};

// Whether trials of `length` samples at samplingRate hold the band's
// window in `form` (the checks of checkFormSettings).
bool holdsBand(float samplingRate, float Fmin, float Fmax, int length,
               const FormSettings& form);

// The band's window M (checkFormSettings with only the band, bin and
// window), the shortest trial that holds it (the rate may not be whole
// samples a bin: the checks decide) and the trials back to back it gets
// when no length is given: whole seconds, at least
// kShortestBandTrialSeconds and at least the shortest (5 s for delta in
// 1 ms bins). fs is the stamps' rate as the caller holds it: the checks
// see its nearest float, the seconds are counted in it. Returns 0, or -1
// with out.check (or out.tooLong) saying why.
Status bandTrials(double fs, float Fmin, float Fmax, const FormSettings& form,
                  BandTrials& out);

}  // namespace vantorel
