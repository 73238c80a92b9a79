// The surrogate kinds: one row each of kSurrogateKinds, with the kind's
// name, its limits, its one-line description and the operations that
// prepare and make its surrogates. The test, the front ends' parsing and their
// lists of kinds all read this table, in its order, so a kind is added
// here and in its maker's file, nowhere else.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "scoring/burst_jitter.h"
#include "scoring/group_shuffle.h"
#include "scoring/pattern_jitter.h"
#include "scoring/surrogate_setup.h"
#include "scoring/trial_set.h"
#include "signal/common.h"

namespace vantorel {

// What every kind's prepare forms, once per test: the setup and the
// kind's own model (the other kinds' members stay empty). Shared, read
// only, by every worker's maker.
struct SurrogateModels {
  SurrogateSetup setup;
  BurstJitterModel burstJitter;
  PatternJitterModel patternJitter;
  GroupShuffleModel groupShuffle;
};

// A worker's scratch, grown by make and kept from one surrogate to the
// next, so that making a surrogate allocates nothing once it has grown.
struct SurrogateScratch {
  std::vector<std::int64_t> intervals;
  BurstJitterScratch burstJitter;
  PatternJitterScratch patternJitter;
  GroupShuffleScratch groupShuffle;
};

// The kinds table's operations of isi-shuffle and jitter, which change
// each trial on its own with no model of the neuron: prepare keeps only
// the setup; make is makeSurrogate (spike_surrogates.h) with the setup's
// trials, jitter and length; isi-shuffle can differ where
// someIntervalsDiffer.
SurrogatePrepareError prepareKeptSetup(const SurrogateSetup& setup,
                                       SurrogateModels& models);
Status makeIsiShuffle(const SurrogateModels& models,
                      SurrogateScratch& scratch, std::uint64_t seed,
                      std::uint64_t index, TrialSet& out);
Status makeJitter(const SurrogateModels& models, SurrogateScratch& scratch,
                  std::uint64_t seed, std::uint64_t index, TrialSet& out);
bool intervalsCanDiffer(const TrialSet& sorted, int trialLength);
// Whether some spike of `sorted` has a window (jitterWindow) of more than
// one stamp to move in: what a kind that moves spikes needs to make a
// surrogate that differs from the trials.
bool someSpikeCanMove(const TrialSet& sorted, int trialLength);

struct SurrogateKindInfo;

// One kind's surrogates of one neuron, its behaviour from its kind's row of
// kSurrogateKinds. A test prepares one maker, then gives every worker its
// own copy (forWorker): the copies share what prepare formed, read only,
// and keep their own scratch.
class SurrogateMaker final {
 public:
  explicit SurrogateMaker(const SurrogateKindInfo& info) : info_(&info) {}
  // Forms what every surrogate of the setup shares. Called once, before
  // forWorker and make.
  SurrogatePrepareError prepare(const SurrogateSetup& setup);
  // A maker for one worker; null when storage cannot be obtained.
  std::unique_ptr<SurrogateMaker> forWorker() const;
  // Surrogate `index` under `seed` into out (laid out as the trials): one
  // generator seeded with surrogateSeed(seed, index) serves the trials in
  // order, so a surrogate depends on (seed, index) alone. Returns -1 when
  // storage cannot be obtained or the maker was not prepared.
  Status make(std::uint64_t seed, std::uint64_t index, TrialSet& out);
  // Whether some trial of `sorted` (each sorted by time) can come out of
  // this kind's surrogate changed; when none can, every surrogate equals
  // the trials and the test cannot tell. Needs no prepare.
  bool canDiffer(const TrialSet& sorted, int trialLength) const;

 private:
  const SurrogateKindInfo* info_;
  std::shared_ptr<const SurrogateModels> models_;  // null until prepared
  SurrogateScratch scratch_;
};

// A trial length no kind limits.
constexpr int kAnyTrialLength = 2147483647;

// Every kind, once: the name front ends accept and show, whether it takes a
// jitter J, the longest trial it takes, what it keeps and breaks in one
// line (the front ends' help text), and its maker's three operations:
// prepare forms the kind's member of models from the setup (models.setup
// is set before), make forms surrogate `index` under `seed` from the
// prepared models with the worker's scratch, canDiffer says whether some
// trial can come out changed.
struct SurrogateKindInfo {
  SurrogateKind kind;
  const char* name;
  bool needsJitter;
  int maxTrialLength;
  const char* description;
  SurrogatePrepareError (*prepare)(const SurrogateSetup& setup,
                                   SurrogateModels& models);
  Status (*make)(const SurrogateModels& models, SurrogateScratch& scratch,
                 std::uint64_t seed, std::uint64_t index, TrialSet& out);
  bool (*canDiffer)(const TrialSet& sorted, int trialLength);
  // A maker of this kind, not prepared; null when storage cannot be
  // obtained.
  std::unique_ptr<SurrogateMaker> newMaker() const;
};
inline constexpr SurrogateKindInfo kSurrogateKinds[] = {
    {SurrogateKind::kIsiShuffle, "isi-shuffle", false, kAnyTrialLength,
     "the intervals between spikes in random order", prepareKeptSetup,
     makeIsiShuffle, intervalsCanDiffer},
    {SurrogateKind::kJitter, "jitter", true, kAnyTrialLength,
     "every spike moved by a uniform offset of up to J", prepareKeptSetup,
     makeJitter, someSpikeCanMove},
    {SurrogateKind::kBurstJitter, "burst-jitter", false,
     kMaxBurstJitterTrialLength,
     "runs of spikes closer than 1/fmax moved together by up to 1/(2 fmin) "
     "in time rescaled by the trial-locked rate",
     prepareBurstJitterModel, makeBurstJitter, someSpikeCanMove},
    // A spike with more than one stamp in its trial can move, unless its
    // window of 1/fmin or its kept intervals pin it (the surrogates then
    // score alike and the test says so).
    {SurrogateKind::kPatternJitter, "pattern-jitter", false, kAnyTrialLength,
     "every spike redrawn within its window of 1/fmin, intervals up to "
     "min(10 ms, 1/(2 fmax)) kept, uniformly over all such trains",
     preparePatternJitter, makePatternJitter, someSpikeCanMove},
    // Equal intervals leave nothing to shuffle.
    {SurrogateKind::kGroupShuffle, "group-shuffle", false, kAnyTrialLength,
     "groups of spikes closer than min(1/fmax, half the mean interval) kept "
     "whole, the groups and the intervals between them in random order",
     prepareGroupShuffle, makeGroupShuffle, intervalsCanDiffer},
};

// The smallest J, in samples, that a kind needing a jitter takes (a J of 0
// would move no spike).
constexpr int kMinJitter = 1;

// The kind's row of kSurrogateKinds; null for a value not in it.
const SurrogateKindInfo* surrogateKindInfo(SurrogateKind kind);
// The kind's name from kSurrogateKinds; "unknown" for a value not in it.
const char* surrogateKindName(SurrogateKind kind);
// Sets kind from its name and returns 0, or returns -1 for any other name
// (null included), leaving kind as it was.
Status parseSurrogateKind(const char* name, SurrogateKind& kind);
// Whether the kind takes a jitter J; false for a value not in the table.
bool surrogateKindNeedsJitter(SurrogateKind kind);
// Whether J suits the kind: at least kMinJitter for a kind that needs a
// jitter, any value (it is not used) for one that does not; false for a
// value not in the table.
bool isAcceptedJitter(SurrogateKind kind, int jitter);
// Whether the kind takes trials of trialLength; false for a value not in
// the table.
bool takesTrialLength(SurrogateKind kind, int trialLength);
// The names of the kinds in table order, each in single quotes, the last
// two joined by " or " and the others by ", " ('isi-shuffle', 'jitter' or
// 'burst-jitter'),
// as refusals list them; written into buffer, truncated to capacity;
// returns buffer.
const char* surrogateKindList(char* buffer, std::size_t capacity);

}  // namespace vantorel
