// Deterministic synthetic neurons for the tests and the benchmarks: the same
// seed gives the same trains on every platform (own generators and own
// conversions, no std distributions). Every neuron comes as the core's
// TrialSet.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "scoring/trial_set.h"

namespace vantorel {
namespace synthetic {

// SplitMix64: small and fast; its output is fixed by its definition.
class SplitMix64 {
 public:
  explicit SplitMix64(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Uniform in (0, 1): 53 random bits, never exactly 0.
  double uniform() {
    return (static_cast<double>(next() >> 11) + 0.5) * (1.0 / 9007199254740992.0);
  }
  // Standard normal by Box-Muller (one of the pair).
  double normal() {
    const double r = std::sqrt(-2.0 * std::log(uniform()));
    return r * std::cos(6.283185307179586 * uniform());
  }

 private:
  std::uint64_t state_;
};

// Small generator with a fixed output on every platform.
class Lcg {
 public:
  explicit Lcg(std::uint64_t seed) : state_(seed * 2862933555777941757ULL + 3037000493ULL) {}
  // Uniform in [0, 1).
  double next() {
    state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<double>(state_ >> 11) * (1.0 / 9007199254740992.0);
  }

 private:
  std::uint64_t state_;
};

// A neuron that fires about once per cycle of its rhythm, with jitter, on a
// Poisson background: rhythmic without a sinusoidal rate.
struct PhaseLockedNeuron {
  double rhythmHz = 10.0;         // firing rhythm
  double fireProbability = 0.8;   // chance of a spike in each cycle
  double jitterCycles = 0.08;     // spike-time spread, as a fraction of a cycle
  double backgroundHz = 5.0;      // Poisson spikes on top of the rhythm
};

// One trial of `trialLength` sampling units at `fs` Hz: time stamps in
// [0, trialLength), ascending.
inline std::vector<int> phaseLockedTrain(const PhaseLockedNeuron& neuron, double fs,
                                      int trialLength, SplitMix64& random) {
  std::vector<int> spikes;
  const double seconds = trialLength / fs;
  const double period = 1.0 / neuron.rhythmHz;
  // The trial starts at a random phase of the rhythm.
  const double phase = random.uniform() * period;
  for (double centre = phase; centre < seconds; centre += period) {
    if (random.uniform() >= neuron.fireProbability) continue;
    const double t = centre + neuron.jitterCycles * period * random.normal();
    const double stamp = std::floor(t * fs);
    if (stamp >= 0.0 && stamp < trialLength) spikes.push_back(static_cast<int>(stamp));
  }
  if (neuron.backgroundHz > 0.0) {
    for (double t = -std::log(random.uniform()) / neuron.backgroundHz; t < seconds;
         t += -std::log(random.uniform()) / neuron.backgroundHz) {
      const double stamp = std::floor(t * fs);
      if (stamp < trialLength) spikes.push_back(static_cast<int>(stamp));
    }
  }
  std::sort(spikes.begin(), spikes.end());
  return spikes;
}

// A trial set in the estimator's form: owned trains, plus the parallel
// pointer and count arrays that compute takes. Move-only: a copy's pointers
// would still point into the original's trains.
// Samples in a trial of `seconds` at fs, as phaseLockedTrials cuts them.
inline int trialSamples(double fs, double seconds) {
  return static_cast<int>(std::lround(seconds * fs));
}

// trialCount trials of trialSamples(fs, trialSeconds) samples, each starting
// at 0.
inline TrialSet phaseLockedTrials(const PhaseLockedNeuron& neuron, double fs,
                                  double trialSeconds, int trialCount,
                                  std::uint64_t seed) {
  SplitMix64 random(seed);
  TrialSet set;
  const int length = trialSamples(fs, trialSeconds);
  for (int i = 0; i < trialCount; ++i)
    set.append(phaseLockedTrain(neuron, fs, length, random));
  return set;
}

// One trial of `length` samples starting at `start`: a spike in each sample
// with probability rate/fs * (1 + depth * sin(2 pi f t)), sorted by time.
inline std::vector<int> sineModulatedTrain(Lcg& rng, int start, int length, double fs,
                                           double rateHz, double frequencyHz, double depth) {
  std::vector<int> train;
  for (int t = 0; t < length; ++t) {
    const double phase = 2.0 * 3.14159265358979323846 * frequencyHz * t / fs;
    const double p = rateHz / fs * (1.0 + depth * std::sin(phase));
    if (rng.next() < p) train.push_back(start + t);
  }
  return train;
}

// `trials` consecutive trials of `length` samples, each starting at i * length.
inline TrialSet sineModulatedNeuron(std::uint64_t seed, int trials, int length, double fs,
                                    double rateHz, double frequencyHz, double depth) {
  Lcg rng(seed);
  TrialSet set;
  for (int i = 0; i < trials; ++i)
    set.append(sineModulatedTrain(rng, i * length, length, fs, rateHz, frequencyHz, depth));
  return set;
}

// One trial of an irregularly bursting neuron without rhythm: a renewal
// process whose intervals are short (uniform in 2..5 ms) with probability
// pShort and otherwise exponential with mean longMs, so bursts of about
// 1 / (1 - pShort) spikes come at irregular times. The first spike falls one
// long interval after `start`; spikes stop at start + length.
inline std::vector<int> burstingTrain(Lcg& rng, int start, int length, double fs,
                                      double pShort, double longMs) {
  std::vector<int> train;
  const double samplesPerMs = fs / 1000.0;
  const auto longInterval = [&] {
    const double ms = -std::log(1.0 - rng.next()) * longMs;
    return std::max(1.0, std::floor(ms * samplesPerMs));
  };
  double t = longInterval();
  while (t < length) {
    train.push_back(start + static_cast<int>(t));
    if (rng.next() < pShort)
      t += std::max(1.0, std::round((2.0 + 3.0 * rng.next()) * samplesPerMs));
    else
      t += longInterval();
  }
  return train;
}

// `trials` consecutive bursting trials of `length` samples, each at i * length.
inline TrialSet burstingNeuron(std::uint64_t seed, int trials, int length, double fs,
                               double pShort, double longMs) {
  Lcg rng(seed);
  TrialSet set;
  for (int i = 0; i < trials; ++i)
    set.append(burstingTrain(rng, i * length, length, fs, pShort, longMs));
  return set;
}

// Trial i of a set as a vector, and every trial so.
inline std::vector<int> trialOf(const TrialSet& set, int i) {
  const SpikeTrain train = set.train(i);
  if (train.count <= 0) return {};
  return std::vector<int>(train.timeStamps, train.timeStamps + train.count);
}
inline std::vector<std::vector<int>> trialsOf(const TrialSet& set) {
  std::vector<std::vector<int>> trials;
  for (int i = 0; i < set.count(); ++i) trials.push_back(trialOf(set, i));
  return trials;
}
inline TrialSet setOf(const std::vector<std::vector<int>>& trials) {
  TrialSet set;
  for (const std::vector<int>& trial : trials) set.append(trial);
  return set;
}

}  // namespace synthetic
}  // namespace vantorel
