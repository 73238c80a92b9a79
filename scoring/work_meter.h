// A question asked now and then inside one long counting: go on or stop.
#pragma once

#include <cstdint>

namespace vantorel {

// goOn(context) answers whether the counting goes on; none never stops.
struct CountingCheck {
  bool (*goOn)(void* context) = nullptr;
  void* context = nullptr;

  bool ask() const { return goOn == nullptr || goOn(context); }
};

// A check that asks a stopper (anything with goOn(done, total), such as a
// ProgressHook or a QueueStopper) with the units done so far of a total.
template <class Stopper>
struct StopperCheck {
  Stopper* stop;
  std::int64_t done;
  std::int64_t total;

  static bool ask(void* context) {
    StopperCheck& c = *static_cast<StopperCheck*>(context);
    return c.stop->goOn(c.done, c.total);
  }
  CountingCheck check() { return CountingCheck{ask, this}; }
};

// Units of work (about one pair visited each) between two questions: a few
// milliseconds of counting.
constexpr std::int64_t kWorkBetweenChecks = std::int64_t{1} << 22;

// Adds up the work done and asks the check once kWorkBetweenChecks units
// have been done since the last question; a "no" is kept.
struct WorkMeter {
  CountingCheck check;
  std::int64_t sinceCheck = 0;
  std::int64_t questions = 0;
  bool stopped = false;

  void restart(const CountingCheck& with) {
    check = with;
    sinceCheck = 0;
    questions = 0;
    stopped = false;
  }

  // False once the check has said stop.
  bool add(std::int64_t work) {
    if (stopped) return false;
    sinceCheck += work;
    if (sinceCheck < kWorkBetweenChecks) return true;
    sinceCheck = 0;
    ++questions;
    if (!check.ask()) stopped = true;
    return !stopped;
  }
};

}  // namespace vantorel
