// Deterministic spike trains of a rhythmically firing neuron, shared by the
// tests and the benchmarks. Header-only; the same seed gives the same trains
// on every platform (own generator and own conversions, no std distributions).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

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

struct RhythmicNeuron {
  double rhythmHz = 10.0;         // firing rhythm
  double fireProbability = 0.8;   // chance of a spike in each cycle
  double jitterCycles = 0.08;     // spike-time spread, as a fraction of a cycle
  double backgroundHz = 5.0;      // Poisson spikes on top of the rhythm
};

// One trial of `trialLength` sampling units at `fs` Hz: time stamps in
// [0, trialLength), ascending.
inline std::vector<int> rhythmicTrain(const RhythmicNeuron& neuron, double fs,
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
struct TrialSet {
  TrialSet() = default;
  TrialSet(const TrialSet&) = delete;
  TrialSet& operator=(const TrialSet&) = delete;
  TrialSet(TrialSet&&) = default;
  TrialSet& operator=(TrialSet&&) = default;

  std::vector<std::vector<int>> trains;
  std::vector<const int*> pointers;
  std::vector<int> counts;
  int trialLength = 0;

  void add(std::vector<int> train) {
    trains.push_back(std::move(train));
    refresh();
  }
  // Rebuilds the pointer and count arrays after the trains changed.
  void refresh() {
    pointers.clear();
    counts.clear();
    for (const std::vector<int>& train : trains) {
      pointers.push_back(train.empty() ? nullptr : train.data());
      counts.push_back(static_cast<int>(train.size()));
    }
  }
  int trialCount() const { return static_cast<int>(trains.size()); }
};

inline TrialSet rhythmicTrials(const RhythmicNeuron& neuron, double fs, double trialSeconds,
                               int trialCount, std::uint64_t seed) {
  SplitMix64 random(seed);
  TrialSet set;
  set.trialLength = static_cast<int>(std::lround(trialSeconds * fs));
  for (int i = 0; i < trialCount; ++i)
    set.trains.push_back(rhythmicTrain(neuron, fs, set.trialLength, random));
  set.refresh();
  return set;
}

}  // namespace synthetic
}  // namespace vantorel
