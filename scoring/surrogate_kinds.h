// The surrogate kinds: one row each of kSurrogateKinds, with the kind's
// name, its limits, its one-line description and the maker that prepares
// and makes its surrogates. The test, the front ends' parsing and their
// lists of kinds all read this table, in its order, so a kind is added
// here and in its maker's file, nowhere else.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "scoring/trial_set.h"
#include "signal/common.h"

namespace vantorel {

enum class SurrogateKind {
  // Within each trial: keep the first spike and permute the inter-spike
  // intervals (so the last spike, the count and the interval multiset stay).
  kIsiShuffle,
  // Move each spike by a uniform integer offset in [-J, +J] samples,
  // reflected into the spike's window (see jitterWindow), then sort.
  kJitter,
  // Rescaled burst jitter: runs of spikes closer than 1 / Fmax move as one
  // group, each group by a uniform offset of up to 1 / (2 Fmin) s in time
  // rescaled by the trials' common rate profile, with no interval made
  // shorter than the neuron's shortest (see BurstJitterModel). Keeps each
  // trial's count, bursts, the dead time and the trial-locked rate; breaks
  // rhythms of the band. Its window comes from the band: it takes no J.
  kBurstJitter,
};

// What a maker is prepared with, once per test: the neuron's trials, each
// sorted by time (borrowed until the test ends), their length, the rate and
// band they are scored at, and J for a kind that takes one.
struct SurrogateSetup {
  const TrialSet* sorted = nullptr;
  int trialLength = 0;
  float samplingRate = 0.0f;
  float Fmin = 0.0f;
  float Fmax = 0.0f;
  int jitter = 0;
};

// Why a maker could not be prepared.
enum class SurrogatePrepareError {
  kNone = 0,
  // The trials are longer than the kind's maxTrialLength.
  kTrialTooLong,
  kOutOfMemory,
  // A setup the estimator refuses too (a band, a rate, a trial length): the
  // observed score was formed with it, so only a caller that skipped that
  // step gets here.
  kRefused,
};

// One kind's surrogates of one neuron. A test prepares one maker, then
// gives every worker its own copy (forWorker): the copies share what
// prepare formed, read only, and keep their own scratch, so that making a
// surrogate allocates nothing once a worker's storage has grown.
class SurrogateMaker {
 public:
  virtual ~SurrogateMaker() = default;
  // Forms what every surrogate of the setup shares. Called once, before
  // forWorker and make.
  virtual SurrogatePrepareError prepare(const SurrogateSetup& setup) = 0;
  // A maker for one worker; null when storage cannot be obtained.
  virtual std::unique_ptr<SurrogateMaker> forWorker() const = 0;
  // Surrogate `index` under `seed` into out (laid out as the trials): one
  // generator seeded with surrogateSeed(seed, index) serves the trials in
  // order, so a surrogate depends on (seed, index) alone. Returns -1 when
  // storage cannot be obtained or the maker was not prepared.
  virtual Status make(std::uint64_t seed, std::uint64_t index,
                      TrialSet& out) = 0;
  // Whether some trial of `sorted` (each sorted by time) can come out of
  // this kind's surrogate changed; when none can, every surrogate equals
  // the trials and the test cannot tell. Needs no prepare.
  virtual bool canDiffer(const TrialSet& sorted, int trialLength) const = 0;
};

// The makers, one per kind (each kind's file defines its own).
std::unique_ptr<SurrogateMaker> newIsiShuffleMaker();
std::unique_ptr<SurrogateMaker> newJitterMaker();
std::unique_ptr<SurrogateMaker> newBurstJitterMaker();

// The longest trial, in sampling units, burst-jitter takes: it keeps the
// trials' rate profile at every sampling unit of a trial (12 bytes each).
constexpr int kMaxBurstJitterTrialLength = 1 << 25;

// A trial length no kind limits.
constexpr int kAnyTrialLength = 2147483647;

// Every kind, once: the name front ends accept and show, whether it takes a
// jitter J, the longest trial it takes, what it keeps and breaks in one
// line (the front ends' help text), and its maker.
struct SurrogateKindInfo {
  SurrogateKind kind;
  const char* name;
  bool needsJitter;
  int maxTrialLength;
  const char* description;
  std::unique_ptr<SurrogateMaker> (*newMaker)();
};
inline constexpr SurrogateKindInfo kSurrogateKinds[] = {
    {SurrogateKind::kIsiShuffle, "isi-shuffle", false, kAnyTrialLength,
     "the intervals between spikes in random order", newIsiShuffleMaker},
    {SurrogateKind::kJitter, "jitter", true, kAnyTrialLength,
     "every spike moved by a uniform offset of up to J", newJitterMaker},
    {SurrogateKind::kBurstJitter, "burst-jitter", false,
     kMaxBurstJitterTrialLength,
     "runs of spikes closer than 1/fmax moved together by up to 1/(2 fmin) "
     "in time rescaled by the trial-locked rate",
     newBurstJitterMaker},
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
