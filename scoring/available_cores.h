// How many cores this process may run on: what a thread count of 0 means
// everywhere ("every core"). Not the machine's count: a process started
// under taskset, numactl or a batch scheduler's CPU set sees a narrower
// affinity mask, and a container or a SLURM allocation may cap its CPU time
// with a cgroup quota; more workers than that only take turns.
#pragma once

#include <string>

namespace vantorel {

// Where the cgroup CPU quota of this process is read from. The defaults are
// the kernel's files; a test points them at a tree of its own.
struct CgroupFiles {
  // The mount table (one line per mount, as /proc/<pid>/mountinfo lays it
  // out): where cgroup2, and the cgroup v1 hierarchy holding the cpu
  // controller, are mounted, and which cgroup each mount's root is.
  std::string mountInfo = "/proc/self/mountinfo";
  // The process's cgroups, "id:controllers:path" per line ("0::path" for
  // cgroup v2).
  std::string selfCgroup = "/proc/self/cgroup";
};

// The cores a cgroup CPU quota leaves this process: ceil(quota / period) of
// the tightest quota on its cgroup and on every ancestor up to the mount's
// root, from cgroup v2's cpu.max ("quota period", or "max ..." for none) or
// cgroup v1's cpu.cfs_quota_us and cpu.cfs_period_us (a quota of -1 for
// none); at least 1 when a quota is set. Where both hierarchies set one,
// the tighter counts. 0 when no quota is set or nothing can be read. Reads
// only; never throws.
int cgroupCoreLimit(const CgroupFiles& files);

// The CPUs in this process's affinity mask (sched_getaffinity); 0 when the
// system does not say.
int affinityCores();

// The memory this process's cgroup lets it take still: the least of
// (memory.max - memory.current) on its cgroup v2 and every ancestor up to
// the mount's root, and of cgroup v1's (memory.limit_in_bytes -
// memory.usage_in_bytes) likewise; -1 when no limit is set or nothing can
// be read. Reads only; never throws.
long long cgroupMemoryHeadroom(const CgroupFiles& files);

// The address space this process may still map under RLIMIT_AS (the limit
// minus what /proc/self/statm says is mapped); -1 when unlimited or not
// known.
long long addressSpaceHeadroom();

// The cores this process may run on: the smaller of affinityCores() and
// cgroupCoreLimit() where each is known, std::thread::hardware_concurrency()
// where neither is, and at least 1. Read anew on each call (a mask can
// change while the process runs).
int availableCores();

}  // namespace vantorel
