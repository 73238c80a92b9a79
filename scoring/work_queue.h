// The items of a job spread over workers, handed out one at a time.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>

#include "scoring/progress.h"

namespace vantorel {

// Items first .. count - 1 (first 0 unless given: a job that goes on from
// where an earlier one ended), each handed to the first worker that claims
// it, and a halt that any thread may request: after it no item is handed
// out. The queue orders nothing else; what the workers write is read once
// they are joined.
class WorkQueue {
 public:
  explicit WorkQueue(std::int64_t count, std::int64_t first = 0)
      : count_(count > 0 ? count : 0),
        next_(std::min(std::max<std::int64_t>(first, 0), count_)) {}
  WorkQueue(const WorkQueue&) = delete;
  WorkQueue& operator=(const WorkQueue&) = delete;

  std::int64_t count() const { return count_; }

  // The next item, or -1 when every item is handed out or a halt was
  // requested.
  std::int64_t claim() {
    if (halted()) return -1;
    const std::int64_t item = next_.fetch_add(1, std::memory_order_relaxed);
    return item < count_ ? item : -1;
  }

  // One past the last item handed out so far (at most count; the items
  // before first count as handed out).
  std::int64_t claimed() const {
    return std::min(next_.load(std::memory_order_relaxed), count_);
  }

  void halt() { halt_.store(true); }
  bool halted() const { return halt_.load(std::memory_order_relaxed); }

 private:
  const std::int64_t count_;
  // One past the last item claimed; runs past count_ by at most one a
  // worker.
  std::atomic<std::int64_t> next_;
  std::atomic<bool> halt_{false};
};

// Runs work() on the calling thread beside workers of the same queue. When
// something leaves it early (an exception out of the caller's hook, or the
// thread's own forced unwinding) the queue is halted first, so that the
// workers end after their current item and the WorkerThreads around them
// join them on the way out; the exception then goes on to the caller.
template <class Work>
void runHaltingOnExit(WorkQueue& queue, Work&& work) {
  try {
    work();
  } catch (...) {
    queue.halt();
    throw;
  }
}

// Whether work spread over a queue goes on. The calling thread asks the
// caller's hook (hook set); every thread reads the shared queue's halt (when
// there is one), which a "no" requests.
struct QueueStopper {
  const ProgressHook* hook = nullptr;
  WorkQueue* queue = nullptr;
  bool stopped = false;

  bool goOn(std::int64_t done, std::int64_t total) {
    if (queue != nullptr && queue->halted()) return false;
    if (hook != nullptr && !hook->goOn(done, total)) {
      stopped = true;
      if (queue != nullptr) queue->halt();
      return false;
    }
    return true;
  }
};

}  // namespace vantorel
