// How many workers a compute runs: the count asked for, within the cores
// this process may run on and within the memory it may still take at the
// compute's correlogram window, and the one line that says why when that
// is fewer than asked.
#pragma once

#include <cstddef>

namespace vantorel {

// The working memory of one worker of a compute at correlogram half-width
// m, in bytes: its correlogram, the smoothing's blocked storage and the
// spectrum's transform buffers, all sized by the 2m + 1 bins (about 76
// bytes a bin measured, at m = 2^15 and 2^20, whatever the trial length);
// 96 a bin and a megabyte leave room.
long long workerBytes(int halfWidth);

// What a helper thread reserves of the address space besides its working
// memory: its stack (8 MiB) and the malloc arena it may get (64 MiB), which
// count against RLIMIT_AS though they are not used.
constexpr long long kThreadReserveBytes = 72LL << 20;

struct WorkerPlan {
  int workers = 1;           // the workers the compute runs, at least 1
  int requested = 0;         // the count asked for (0: every core)
  int cores = 1;             // the cores this process may run on
  long long bytesPerWorker = 0;
  // The memory still free under the tightest cap (cgroup memory.max or
  // RLIMIT_AS), bytes; -1 when nothing caps it.
  long long headroom = -1;
  bool fewerForCores = false;   // more were asked than the cores
  bool fewerForMemory = false;  // more than the memory holds at the window
};

// The workers for `items` of work of a compute at `halfWidth` (requested 0:
// every core; never more than items, never fewer than 1). Headroom is
// read from the cgroup and RLIMIT_AS unless given (>= 0, for the tests).
WorkerPlan planWorkers(int requested, long long items, int halfWidth,
                       long long cgroupHeadroom, long long addressHeadroom);
WorkerPlan planWorkers(int requested, long long items, int halfWidth);
// The plan of a compute whose items no longer limit its workers (many
// surrogates, trials or resamples): what a front end says before or after
// a compute at halfWidth, whatever its item count.
WorkerPlan planWorkersAt(int requested, int halfWidth);

// The one-line warning of a plan that runs fewer workers than asked (no
// trailing newline) into buffer, truncated to capacity; empty when it runs
// what was asked (or every core for 0).
const char* workerPlanMessage(const WorkerPlan& plan, char* buffer,
                              std::size_t capacity);

}  // namespace vantorel
