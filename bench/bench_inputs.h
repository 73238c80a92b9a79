// Fixed inputs shared by the benchmarks: built once, outside the timed loops.
#pragma once

#include <cstdint>
#include <vector>

#include "scoring/spike_correlogram.h"
#include "tests/support/synthetic_neurons.h"

namespace vantorel {
namespace bench {

// Strong smoothing width of the scorer at fs Hz for a band from fMin Hz.
inline float strongSigma(double fs, double fMin) {
  return static_cast<float>((fs * 0.001) * (268.0 / (fMin * 1.5)));
}

// Correlogram half-width for the band from 4 Hz: the smallest power of two
// not below 3 fs / 4.
inline int halfWidthFor(double fs) {
  int m = 8;
  while (m < 3.0 * fs / 4.0) m *= 2;
  return m;
}

// Trials of 3 s, as trialSet cuts them.
inline int trialLengthAt(double fs) { return synthetic::trialSamples(fs, 3.0); }

// Trials of 3 s of a rhythmic neuron (deterministic).
inline TrialSet trialSet(double fs, double rhythmHz, int trials,
                         std::uint64_t seed = 2026) {
  synthetic::PhaseLockedNeuron neuron;
  neuron.rhythmHz = rhythmHz;
  return synthetic::phaseLockedTrials(neuron, fs, 3.0, trials, seed);
}

// Every bin nonzero: the worst case for the zero skip.
inline std::vector<float> denseSignal(int n) {
  synthetic::SplitMix64 random(17);
  std::vector<float> x(static_cast<std::size_t>(n));
  for (float& v : x) v = static_cast<float>(0.5 + random.uniform());
  return x;
}

// One trial's autocorrelogram of a 10 Hz neuron at fs: raw pair counts,
// mostly zeros at high sampling rates.
inline std::vector<float> trialCorrelogram(double fs) {
  const int m = halfWidthFor(fs);
  const TrialSet set = trialSet(fs, 10.0, 1);
  int error = 0;
  SpikeCorrelogram correlogram(m, trialLengthAt(fs), error);
  correlogram.accumulate(set.trains()[0], set.counts()[0], set.trains()[0], set.counts()[0], 0);
  return std::vector<float>(correlogram.bins(), correlogram.bins() + 2 * m + 1);
}

}  // namespace bench
}  // namespace vantorel
