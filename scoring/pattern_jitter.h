// Pattern jitter, a surrogate kind (a row of kSurrogateKinds).
//
// What it keeps: in every trial, the window of width D each spike falls in
// (windows aligned to the trial's start: window k holds offsets
// [k D, (k + 1) D)), so the count of every window, and each spike's short
// history: an interval of at most R between successive spikes is kept
// exactly, and one longer than R stays longer than R. What it breaks: any
// placement finer than D beyond that history. The surrogate is drawn
// uniformly from every train that keeps both, so the test is the exact
// conditional test of the null hypothesis "given the counts in windows of
// D and the spikes' histories up to R, every arrangement of the spikes is
// equally likely" (Harrison and Geman, Neural Computation 21:1244, 2009).
//
// D = ceil(fs / Fmin) samples: a window spans a whole cycle of the band's
// slowest rhythm, so no rhythm of the band survives in the windows' counts.
// R = floor(min(0.010 fs, fs / (2 Fmax))) samples, at least 0: the dead
// time and a burst's intervals of a few ms are kept, while the history
// stays shorter than half of the band's shortest period, so the kept
// intervals cannot carry a rhythm of the band (at 1 kHz in 4-100 Hz,
// D = 250 and R = 5 samples). R is set by the band and the rate, not by the
// unit's intervals, so the null reads the same for every unit.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include "scoring/surrogate_setup.h"
#include "scoring/trial_set.h"
#include "signal/common.h"

namespace vantorel {

struct PatternJitterModel {
  int trialLength = 0;
  std::int64_t window = 0;   // D, in samples
  std::int64_t history = 0;  // R, in samples
};

// Scratch of patternJitterTrial, kept from one call to the next.
struct PatternJitterScratch {
  // For each spike of a run, the running sums of the scaled counts of the
  // trains of the spikes up to it that end at each stamp of its window.
  std::vector<double> cumulative;
  std::vector<std::size_t> begin;      // each spike's entries in cumulative
  std::vector<std::int64_t> first;     // each spike's window's first stamp
};

// The most counts one run of a trial's spikes (those of one trial window)
// may need: the sum over its spikes of their windows' widths, at most
// D each; 8 bytes a count, for each worker.
constexpr std::int64_t kMaxPatternJitterCounts = std::int64_t{1} << 24;

// The counts the longest run of `sorted` needs under model (above).
std::int64_t patternJitterCounts(const TrialSet& sorted,
                                 const PatternJitterModel& model);

// D and R (above) for the band, or false for a band or rate the estimator
// refuses, or trialLength <= 0.
bool patternJitterModel(int trialLength, float samplingRate, float Fmin,
                        float Fmax, PatternJitterModel& model);

// One trial's pattern jitter of `sorted` (count stamps in time order) into
// out (room for count stamps, not overlapping), in time order. Each run of
// stamps in one trial window (jitterWindow) is drawn on its own: forward,
// the number of admissible trains of the run's first i spikes that put
// spike i at stamp s, for every s of its window (sums over the window
// before, read from running sums), scaled after each spike to sum 1 so
// that no count overflows (they reach D to the power of the spike count);
// backward, the last spike drawn in proportion to its counts, then each
// spike before it among the stamps the drawn one admits (the one stamp an
// interval of at most R fixes, or every stamp more than R before it) in
// proportion to its counts. Each proportional draw takes a uniform double
// of 53 bits from one draw of rng. May throw std::bad_alloc.
void patternJitterTrial(const int* sorted, int count,
                        const PatternJitterModel& model, std::mt19937_64& rng,
                        PatternJitterScratch& scratch, int* out);

// The kinds table's operations of pattern jitter. prepare refuses (out of
// memory) trials whose runs need more than kMaxPatternJitterCounts counts.
SurrogatePrepareError preparePatternJitter(const SurrogateSetup& setup,
                                           SurrogateModels& models);
Status makePatternJitter(const SurrogateModels& models,
                         SurrogateScratch& scratch, std::uint64_t seed,
                         std::uint64_t index, TrialSet& out);

}  // namespace vantorel
