// Helper threads for work spread over several workers, joined on every path.
#pragma once

#include <algorithm>
#include <cstddef>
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

}  // namespace vantorel
