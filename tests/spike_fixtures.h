// Deterministic synthetic spike trains for the scoring tests.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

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
struct TrialSet {
  std::vector<std::vector<int>> trains;
  std::vector<const int*> pointers;
  std::vector<int> counts;

  void add(std::vector<int> train) { trains.push_back(std::move(train)); }
  void seal() {
    pointers.clear();
    counts.clear();
    for (const auto& t : trains) {
      pointers.push_back(t.empty() ? nullptr : t.data());
      counts.push_back(static_cast<int>(t.size()));
    }
  }
  int size() const { return static_cast<int>(trains.size()); }
};

// `trials` consecutive trials of `length` samples, each starting at i * length.
inline TrialSet rhythmicNeuron(std::uint64_t seed, int trials, int length, double fs,
                               double rateHz, double frequencyHz, double depth) {
  Lcg rng(seed);
  TrialSet set;
  for (int i = 0; i < trials; ++i)
    set.add(rhythmicTrain(rng, i * length, length, fs, rateHz, frequencyHz, depth));
  set.seal();
  return set;
}

}  // namespace testing
}  // namespace vantorel
