// Helper threads for work spread over several workers, joined on every path.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "scoring/available_cores.h"

namespace vantorel {

// Workers for a requested count, the calling thread included: 0 picks the
// cores this process may run on (availableCores: its affinity mask and
// cgroup CPU quota, not the machine's count); never more than `items`,
// never fewer than 1.
inline int workerCount(int requested, long long items) {
  long long workers = requested;
  if (workers <= 0) workers = availableCores();
  workers = std::min(workers, items);
  return workers < 1 ? 1 : static_cast<int>(workers);
}

// Starts threads running one callable and joins them all when it goes out of
// scope, an exception leaving that scope included (halt what they work on
// first: runHaltingOnExit). The callable must not throw.
class WorkerThreads {
 public:
  WorkerThreads() = default;
  WorkerThreads(const WorkerThreads&) = delete;
  WorkerThreads& operator=(const WorkerThreads&) = delete;
  ~WorkerThreads() { join(); }

  // Starts up to `count` threads running work(); stops at the first that
  // cannot be started and returns how many run.
  template <class Work>
  int start(int count, Work& work) {
    try {
      threads_.reserve(static_cast<std::size_t>(count > 0 ? count : 0));
    } catch (const std::bad_alloc&) {
      // emplace_back below may still find room for some.
    }
    for (int i = 0; i < count; ++i) {
      try {
        threads_.emplace_back([&work] { work(); });
      } catch (const std::system_error&) {
        break;
      } catch (const std::bad_alloc&) {
        break;
      }
    }
    return static_cast<int>(threads_.size());
  }

  void join() {
    for (std::thread& t : threads_) t.join();
    threads_.clear();
  }

 private:
  std::vector<std::thread> threads_;
};

// Wakes a thread that waits for its helpers as soon as what it waits for
// has happened, rather than at its next look (it still looks every so
// often, to ask a progress hook): a short job's last helper used to leave
// the waiter asleep for the rest of a 20 ms nap.
class WakeSignal {
 public:
  // Call after changing what a waiter's condition reads (an atomic): the
  // lock orders the change before the waiter's next look at it.
  void notify() noexcept {
    try {
      std::lock_guard<std::mutex> lock(mutex_);
    } catch (...) {
      // The waiter wakes at its time-out all the same.
    }
    changed_.notify_all();
  }

  // Returns once done() holds, or after `most`.
  template <class Done>
  void waitFor(std::chrono::milliseconds most, Done done) noexcept {
    try {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait_for(lock, most, done);
    } catch (...) {
      std::this_thread::sleep_for(most);
    }
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
};

}  // namespace vantorel
