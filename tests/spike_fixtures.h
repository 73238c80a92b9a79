// Deterministic synthetic spike trains for the scoring tests.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "rhythmic_trials.h"

namespace vantorel {
namespace testing {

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

// One trial of `length` samples starting at `start`: a spike in each sample
// with probability rate/fs * (1 + depth * sin(2 pi f t)), sorted by time.
inline std::vector<int> rhythmicTrain(Lcg& rng, int start, int length, double fs,
                                      double rateHz, double frequencyHz, double depth) {
  std::vector<int> train;
  for (int t = 0; t < length; ++t) {
    const double phase = 2.0 * 3.14159265358979323846 * frequencyHz * t / fs;
    const double p = rateHz / fs * (1.0 + depth * std::sin(phase));
    if (rng.next() < p) train.push_back(start + t);
  }
  return train;
}

// Trial set as the estimator takes it.
using TrialSet = synthetic::TrialSet;

// `trials` consecutive trials of `length` samples, each starting at i * length.
inline TrialSet rhythmicNeuron(std::uint64_t seed, int trials, int length, double fs,
                               double rateHz, double frequencyHz, double depth) {
  Lcg rng(seed);
  TrialSet set;
  for (int i = 0; i < trials; ++i)
    set.add(rhythmicTrain(rng, i * length, length, fs, rateHz, frequencyHz, depth));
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
    set.add(burstingTrain(rng, i * length, length, fs, pShort, longMs));
  return set;
}

}  // namespace testing
}  // namespace vantorel
