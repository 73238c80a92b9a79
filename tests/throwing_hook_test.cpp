// A progress hook that throws on the calling thread while helper threads
// work: the exception leaves the call, every helper is stopped and joined
// first (the process keeps the threads it had), and the next call gives the
// bits of an uninterrupted one.
#include <gtest/gtest.h>

#include <dirent.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "scoring/oscillation_score_estimator.h"
#include "scoring/surrogate_significance.h"
#include "scoring/trial_jackknife.h"
#include "tests/support/bits.h"
#include "tests/support/synthetic_neurons.h"

namespace vantorel {
namespace {

using testing::sameBits;

constexpr int kLength = 3000;  // 3 s at 1 kHz
constexpr float kFs = 1000.0f;

// The threads this process runs now (Linux: one entry a thread).
int threadsListed() {
  DIR* tasks = opendir("/proc/self/task");
  if (tasks == nullptr) return -1;
  int count = 0;
  while (const dirent* entry = readdir(tasks))
    if (entry->d_name[0] != '.') ++count;
  closedir(tasks);
  return count;
}

// The threads listed once the count is down to `expected` or fewer, or after 5 s:
// a joined thread may stay listed for a moment after its join returns.
int threadsNow(int expected) {
  int count = threadsListed();
  for (int wait = 0; count > expected && wait < 500; ++wait) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    count = threadsListed();
  }
  return count;
}

struct HostError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Throws at question `throwAt` (counted from 1), asked on `caller` only.
struct Thrower {
  std::thread::id caller = std::this_thread::get_id();
  int throwAt = 1;
  int questions = 0;
  bool otherThread = false;
};

bool throwing(void* context, std::int64_t, std::int64_t) {
  Thrower& t = *static_cast<Thrower*>(context);
  if (std::this_thread::get_id() != t.caller) t.otherThread = true;
  if (++t.questions == t.throwAt) throw HostError("the host's own error");
  return true;
}

TrialSet neuron() {
  return synthetic::sineModulatedNeuron(11, 24, kLength, 1000.0, 20.0, 18.0, 0.6);
}

// One computation with a hook: its score (and frequency) when it returns.
using Computation = std::function<Status(const TrialSet&, const ProgressHook&,
                                         float& score, float& frequency)>;

Status estimate(const TrialSet& set, const ProgressHook& hook, float& score,
                float& frequency, bool scoreTrials) {
  EstimatorOptions options;
  options.threadCount = 4;
  options.scoreTrials = scoreTrials;
  OscillationScoreEstimator estimator(kFs);
  if (estimator.setOptions(options) != kSuccess) return kFailure;
  estimator.setProgress(hook);
  const Status status = estimator.compute(set.trains(), set.counts(), set.count(),
                                          kLength, 4.0f, 100.0f);
  score = estimator.score();
  frequency = estimator.frequency();
  return status;
}

Status jackknife(const TrialSet& set, const ProgressHook& hook, float& score,
                 float& frequency) {
  JackknifeSettings settings;
  settings.options.threadCount = 4;
  settings.options.overlapCorrection = true;
  TrialJackknife out;
  const Status status = trialJackknife(set.trains(), set.counts(), set.count(), kLength,
                                       kFs, 4.0f, 100.0f, settings, hook, out);
  score = out.score.low;
  frequency = out.frequency.high;
  return status;
}

// With a hook the calling thread watches the `threads` helpers.
Status surrogates(const TrialSet& set, const ProgressHook& hook, float& score,
                  float& frequency, int threads) {
  SignificanceSettings settings;
  settings.surrogateCount = 60;
  settings.threadCount = threads;
  settings.progress = hook;
  SignificanceResult result;
  const Status status = surrogateSignificance(set.trains(), set.counts(), set.count(),
                                              kLength, kFs, 4.0f, 100.0f, settings,
                                              result);
  score = static_cast<float>(result.pValue);
  frequency = static_cast<float>(result.z);
  return status;
}

TEST(ThrowingHook, LeavesTheCallWithEveryWorkerJoined) {
  const TrialSet set = neuron();
  using namespace std::placeholders;
  // {name, computation, questions at which to throw}, each one the calling
  // thread is bound to ask: the estimator's first, asked once its helpers
  // run; the jackknife's first, and its first after the 24 trials' count,
  // with helpers running; the surrogate test's third (in the observed
  // score, which asks once a trial) and its first after the observed
  // score: the watch's first.
  const struct {
    const char* name;
    Computation run;
    std::vector<int> throwAt;
  } cases[] = {
      {"estimator", std::bind(estimate, _1, _2, _3, _4, true), {1}},
      {"estimator, average only", std::bind(estimate, _1, _2, _3, _4, false), {1, 6}},
      {"jackknife", jackknife, {1, 25}},
      {"surrogates, watched", std::bind(surrogates, _1, _2, _3, _4, 4), {3, 25}},
      {"surrogates, one helper", std::bind(surrogates, _1, _2, _3, _4, 1), {3, 25}},
  };
  for (const auto& c : cases) {
    float plainScore = 0.0f;
    float plainFrequency = 0.0f;
    ASSERT_EQ(c.run(set, ProgressHook(), plainScore, plainFrequency), kSuccess) << c.name;
    const int before = threadsListed();
    ASSERT_GT(before, 0);
    for (int throwAt : c.throwAt) {
      Thrower thrower;
      thrower.throwAt = throwAt;
      float score = 0.0f;
      float frequency = 0.0f;
      EXPECT_THROW(c.run(set, {throwing, &thrower}, score, frequency), HostError)
          << c.name << " at question " << throwAt;
      EXPECT_EQ(thrower.questions, throwAt) << c.name;
      EXPECT_FALSE(thrower.otherThread) << c.name;
      // At most the threads listed before: one joined after a run may still
      // have been listed then, none may be left running now.
      EXPECT_LE(threadsNow(before), before) << c.name << " at question " << throwAt;
    }
    float again = 0.0f;
    float againFrequency = 0.0f;
    ASSERT_EQ(c.run(set, ProgressHook(), again, againFrequency), kSuccess) << c.name;
    EXPECT_TRUE(sameBits(again, plainScore)) << c.name;
    EXPECT_TRUE(sameBits(againFrequency, plainFrequency)) << c.name;
  }
}

}  // namespace
}  // namespace vantorel
