/*
 * Settles how many threads a compute runs by lowering the count asked for to the item count, then
 * to the cores, then to what the memory holds. The shorter overloads feed the longest one, which
 * is given both headrooms and looks up only the core count itself. The plan it fills records which
 * limit cut the count, and the warning is written from that record alone.
 */
#include "scoring/worker_plan.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <limits>

#include "scoring/available_cores.h"

namespace vantorel {

long long workerBytes(int halfWidth) {
  const long long bins = 2LL * std::max(halfWidth, 0) + 1;
  return 96 * bins + (1LL << 20);
}

namespace {

// Workers that fit in `headroom` bytes, the calling thread's share first:
// it runs whatever the memory, and each helper takes `each` more.
long long fitting(long long headroom, long long first, long long each) {
  if (headroom < 0) return LLONG_MAX;
  // A headroom below one share still gives 1. With 300 bytes free and shares of 100, 1 + 200 / 100
  // gives 3.
  if (headroom <= first || each <= 0) return 1;
  return 1 + (headroom - first) / each;
}

}  // namespace

WorkerPlan planWorkers(int requested, long long items, int halfWidth,
                       long long cgroupHeadroom, long long addressHeadroom) {
  WorkerPlan plan;
  plan.requested = requested;
  plan.cores = availableCores();
  plan.bytesPerWorker = workerBytes(halfWidth);
  long long workers = requested > 0 ? requested : plan.cores;
  // The item cut comes before the core test and sets no flag: 8 asked for 2 items on 4 cores plans
  // 2 workers without a warning.
  workers = std::min(workers, std::max(items, 1LL));
  if (workers > plan.cores) {
    workers = plan.cores;
    plan.fewerForCores = true;
  }
  const long long each = plan.bytesPerWorker;
  // The calling thread already runs, so only helpers are charged kThreadReserveBytes, and only
  // against the address space.
  const long long fit =
      std::min(fitting(cgroupHeadroom, each, each),
               fitting(addressHeadroom, each, each + kThreadReserveBytes));
  plan.headroom = cgroupHeadroom < 0 ? addressHeadroom
                  : addressHeadroom < 0
                      ? cgroupHeadroom
                      : std::min(cgroupHeadroom, addressHeadroom);
  if (workers > fit) {
    workers = fit;
    plan.fewerForMemory = true;
  }
  plan.workers = static_cast<int>(std::max(1LL, workers));
  return plan;
}

WorkerPlan planWorkers(int requested, long long items, int halfWidth) {
  return planWorkers(requested, items, halfWidth,
                     cgroupMemoryHeadroom(CgroupFiles()),
                     addressSpaceHeadroom());
}

WorkerPlan planWorkersAt(int requested, int halfWidth) {
  return planWorkers(requested, std::numeric_limits<long long>::max(),
                     halfWidth);
}

const char* workerPlanMessage(const WorkerPlan& plan, char* buffer,
                              std::size_t capacity) {
  if (capacity == 0) return buffer;
  buffer[0] = '\0';
  const double megabytes = static_cast<double>(plan.bytesPerWorker) / 1e6;
  // Both flags can be set; memory cut last and gave the final count, so it is the reason told.
  if (plan.fewerForMemory) {
    std::snprintf(buffer, capacity,
                  "%d threads instead of %d: each needs about %.0f MB at "
                  "this correlogram window, and this process may take "
                  "%.0f MB more (its cgroup's memory.max or RLIMIT_AS)",
                  plan.workers,
                  plan.requested > 0 ? plan.requested : plan.cores,
                  megabytes, static_cast<double>(plan.headroom) / 1e6);
  } else if (plan.fewerForCores) {
    std::snprintf(buffer, capacity,
                  "%d threads instead of %d: this process may run on %d "
                  "cores",
                  plan.workers, plan.requested, plan.cores);
  }
  return buffer;
}

}  // namespace vantorel
