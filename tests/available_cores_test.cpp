/*
 * Checks how many cores and how much memory a process may use, and how many worker threads are
 * planned from that. The cgroup tests write a mount table, the process's cgroup lines and limit
 * files into a temporary tree, then pass the tree's `files` to the function under test, so their
 * results do not depend on the machine. The affinity and planning tests read the real machine and
 * state their expectations relative to its core count. The tables build a fresh tree for each row,
 * so no limit file carries over into the next.
 */
#include "scoring/available_cores.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "scoring/worker_plan.h"
#include "scoring/worker_threads.h"

namespace vantorel {
namespace {

namespace fs = std::filesystem;

// A fake /proc and /sys: a mount table, the process's cgroup lines, and
// quota files in directories below the mount points, all in a temporary
// directory that goes with the object.
class FakeCgroups {
 public:
  // mkdtemp writes the chosen name over the X's, so the pattern has to be a writable array. EXPECT
  // does not stop a constructor, and a std::string must not be built from null, hence the fallback
  // path.
  FakeCgroups() {
    char pattern[] = "/tmp/vantorel-cgroup-XXXXXX";
    const char* made = mkdtemp(pattern);
    EXPECT_NE(made, nullptr);
    root_ = made != nullptr ? made : "/nonexistent";
    // Only the paths are set here. Neither file exists until a test writes it, which the tests of
    // absent files rely on.
    files.mountInfo = root_ + "/mountinfo";
    files.selfCgroup = root_ + "/cgroup";
  }
  ~FakeCgroups() {
    // The error_code overload keeps remove_all from reporting a failure by throwing, which would
    // end the process from inside a destructor.
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  // The path of a directory in the fake tree (created).
  std::string dir(const std::string& path) {
    // The path is appended as plain text, so it must start with a slash to land below the root.
    fs::create_directories(root_ + path);
    return root_ + path;
  }
  void write(const std::string& path, const std::string& text) {
    // Parents are made first because an ofstream creates a file but not its directory. Writing the
    // same path again replaces the text.
    fs::create_directories(fs::path(root_ + path).parent_path());
    std::ofstream(root_ + path) << text;
  }
  // A mount table line for a cgroup hierarchy mounted at point (in the fake
  // tree) with the cgroup `cgroupRoot` at its root.
  std::string mountLine(const std::string& cgroupRoot, const std::string& point,
                        const std::string& type, const std::string& options) {
    // The fields follow /proc/self/mountinfo: ids, device, root, mount point, options, optional
    // fields, a lone dash, then type, source and super options. The type also serves as the
    // source, and a v1 hierarchy's controllers stand in the super options.
    return "30 25 0:26 " + cgroupRoot + " " + escaped(root_ + point) +
           " rw,nosuid,nodev,noexec,relatime shared:4 - " + type + " " + type +
           " " + options + "\n";
  }
  CgroupFiles files;

 private:
  // Spaces separate the fields of a mount table, so one inside a path is written as the octal
  // escape \040. Other special characters are left as they are.
  static std::string escaped(const std::string& path) {
    std::string out;
    for (char c : path) out += c == ' ' ? std::string("\\040") : std::string(1, c);
    return out;
  }
  std::string root_;
};

// A quota counts as quota / period rounded up to whole cores, and the smallest count wins: 250000
// / 100000 = 2.5 gives 3, 100001 / 50000 gives 3, and 600000 against 150000 over 100000 gives
// min(6, 2) = 2. Unset or unreadable quotas count as none, and 0 means no limit at all.
TEST(CgroupCoreLimit, ReadsTheTightestQuotaOnTheCgroupAndItsAncestors) {
  struct Case {
    const char* label;
    // cpu.max (v2) or "quota period" (v1) per directory below the mount.
    std::vector<std::pair<std::string, std::string>> v2;
    std::vector<std::pair<std::string, std::string>> v1;
    int expected;
  };
  const Case cases[] = {
      {"no quota anywhere", {{"", "max 100000"}, {"/job", "max 100000"}}, {}, 0},
      {"the cgroup's own", {{"/job", "250000 100000"}}, {}, 3},
      {"an ancestor's, tighter", {{"", "200000 100000"}, {"/job", "800000 100000"}}, {}, 2},
      {"below one period", {{"/job", "50000 100000"}}, {}, 1},
      {"an odd period", {{"/job", "100001 50000"}}, {}, 3},
      {"v1 only", {}, {{"/job", "400000 100000"}}, 4},
      {"v1 unset", {}, {{"/job", "-1 100000"}}, 0},
      {"both, v1 tighter", {{"/job", "600000 100000"}}, {{"/job", "150000 100000"}}, 2},
      {"both, v2 tighter", {{"/job", "100000 100000"}}, {{"/job", "500000 100000"}}, 1},
      {"malformed files", {{"/job", "lots 100000"}}, {{"/job", "x y"}}, 0},
  };
  for (const Case& c : cases) {
    FakeCgroups tree;
    // Both hierarchies are mounted for each row, so a row with an empty list also covers a mounted
    // hierarchy that has no quota files.
    tree.write("/mountinfo",
               tree.mountLine("/", "/sys/fs/cgroup/unified", "cgroup2", "rw") +
                   tree.mountLine("/", "/sys/fs/cgroup/cpu,cpuacct", "cgroup",
                                  "rw,cpu,cpuacct"));
    // Each line is id:controllers:path. The one with no controllers is the v2 hierarchy's.
    tree.write("/cgroup", "4:memory:/job\n3:cpu,cpuacct:/job\n0::/job\n");
    for (const auto& [path, text] : c.v2)
      tree.write("/sys/fs/cgroup/unified" + path + "/cpu.max", text + "\n");
    for (const auto& [path, text] : c.v1) {
      // The text needs a space: without one, npos + 1 wraps to 0 and the whole text would go into
      // both files.
      const std::size_t space = text.find(' ');
      tree.write("/sys/fs/cgroup/cpu,cpuacct" + path + "/cpu.cfs_quota_us",
                 text.substr(0, space) + "\n");
      tree.write("/sys/fs/cgroup/cpu,cpuacct" + path + "/cpu.cfs_period_us",
                 text.substr(space + 1) + "\n");
    }
    EXPECT_EQ(cgroupCoreLimit(tree.files), c.expected) << c.label;
  }
}

TEST(CgroupCoreLimit, FindsTheCgroupBelowTheMountsRoot) {
  // A container: the mount's root is the container's cgroup, which the
  // process's own path starts with, or (in a cgroup namespace) does not.
  struct Case {
    const char* label;
    const char* mountRoot;
    const char* selfPath;
    const char* quotaDirectory;  // below the mount point
    int expected;
  };
  // The quota of 200000 / 100000 is 2 cores wherever it is found. Paths that do not lie below the
  // mount's root still expect the quota at the mount point; pod10 shares its first characters with
  // pod1 but is another cgroup.
  const Case cases[] = {
      {"path below the root", "/kubepods/pod1", "/kubepods/pod1/app", "/app", 2},
      {"path the root itself", "/kubepods/pod1", "/kubepods/pod1", "", 2},
      {"namespaced path", "/kubepods/pod1", "/", "", 2},
      {"path outside the root", "/kubepods/pod1", "/../other", "", 2},
      {"a sibling's name is not below", "/kubepods/pod1", "/kubepods/pod10", "", 2},
      {"quota in a directory not on the way", "/", "/a", "/b", 0},
  };
  for (const Case& c : cases) {
    FakeCgroups tree;
    // The mount point holds a space, so the rows that expect 2 also need the \040 escape turned
    // back into one.
    tree.write("/mountinfo", tree.mountLine(c.mountRoot, "/sys/fs/my cgroup",
                                            "cgroup2", "rw,nsdelegate"));
    tree.write("/cgroup", std::string("0::") + c.selfPath + "\n");
    tree.write(std::string("/sys/fs/my cgroup") + c.quotaDirectory + "/cpu.max",
               "200000 100000\n");
    EXPECT_EQ(cgroupCoreLimit(tree.files), c.expected) << c.label;
  }
}

TEST(CgroupCoreLimit, IsZeroWithoutTheFilesOrWithoutACpuHierarchy) {
  FakeCgroups tree;
  EXPECT_EQ(cgroupCoreLimit(tree.files), 0);  // neither file exists
  // A v1 hierarchy without the cpu controller sets nothing, even with
  // quota files in it.
  tree.write("/mountinfo", tree.mountLine("/", "/sys/fs/cgroup/cpuset",
                                          "cgroup", "rw,cpuset"));
  tree.write("/cgroup", "3:cpuset:/job\n");
  // If read, these would give 100000 / 100000 = 1 core, so a result of 0 shows that the controller
  // list is checked.
  tree.write("/sys/fs/cgroup/cpuset/job/cpu.cfs_quota_us", "100000\n");
  tree.write("/sys/fs/cgroup/cpuset/job/cpu.cfs_period_us", "100000\n");
  EXPECT_EQ(cgroupCoreLimit(tree.files), 0);
}

// Runs `work` on a thread of its own whose affinity mask holds only the
// first CPU of this process's mask, so the test leaves the process's mask
// as it was.
template <class Work>
void onOneCpu(Work work) {
  // An ASSERT that fails here leaves only the lambda, so `work` is then skipped. Capturing it by
  // reference is sound because the thread is joined before onOneCpu returns.
  std::thread pinned([&work] {
    cpu_set_t mask;
    CPU_ZERO(&mask);
    ASSERT_EQ(sched_getaffinity(0, sizeof mask, &mask), 0);
    int first = 0;
    while (first < CPU_SETSIZE && !CPU_ISSET(first, &mask)) ++first;
    // The search ends at CPU_SETSIZE when no CPU is set, which must not reach CPU_SET.
    ASSERT_LT(first, CPU_SETSIZE);
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    // Pid 0 means the calling thread, so the other threads keep their masks.
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    work();
  });
  pinned.join();
}

TEST(AvailableCores, FollowsTheAffinityMaskNotTheMachine) {
  const int before = affinityCores();
  ASSERT_GT(before, 0);
  // Not equality, because a cgroup quota may allow fewer cores than the mask.
  EXPECT_LE(availableCores(), before);
  onOneCpu([] {
    EXPECT_EQ(affinityCores(), 1);
    EXPECT_EQ(availableCores(), 1);
    // A request of 0 leaves the count to the available cores, here 1 despite 100 items.
    EXPECT_EQ(workerCount(0, 100), 1);
    EXPECT_EQ(workerCount(3, 100), 3);  // a count asked for is kept
  });
  EXPECT_EQ(affinityCores(), before);
}

TEST(AvailableCores, IsTheSmallerOfTheMaskAndTheQuota) {
  const int mask = affinityCores();
  const int quota = cgroupCoreLimit(CgroupFiles());
  // A quota of 0 means none, so it must not win the minimum.
  const int expected = quota > 0 && quota < mask ? quota : mask;
  EXPECT_EQ(availableCores(), expected);
  EXPECT_EQ(workerCount(0, 1000000), expected);
  // Two items never get more than two workers, however many cores there are.
  EXPECT_EQ(workerCount(0, 2), expected < 2 ? expected : 2);
}

// What counts is the smallest remainder: 4000 - 3500 = 500 on the ancestor beats 8000 - 1000 =
// 7000 on the cgroup. Usage above the limit gives 0, so "no limit" needs a value of its own, -1.
TEST(CgroupMemoryHeadroom, IsTheLeastLimitLessUsageOnTheCgroupAndItsAncestors) {
  struct Case {
    const char* label;
    // "limit usage" per directory below the v2 and the v1 mount.
    std::vector<std::pair<std::string, std::string>> v2;
    std::vector<std::pair<std::string, std::string>> v1;
    long long expected;
  };
  const Case cases[] = {
      {"no limit anywhere", {{"", "max 5000"}, {"/job", "max 100"}}, {}, -1},
      {"the cgroup's own", {{"/job", "8000 3000"}}, {}, 5000},
      {"an ancestor's, tighter", {{"", "4000 3500"}, {"/job", "8000 1000"}}, {}, 500},
      {"used beyond the limit", {{"/job", "1000 2000"}}, {}, 0},
      {"v1 only", {}, {{"/job", "9000 1000"}}, 8000},
      {"v1 unset (2^63 rounded to pages)", {}, {{"/job", "9223372036854771712 10"}}, -1},
      {"both, the tighter", {{"/job", "9000 0"}}, {{"/job", "7000 1000"}}, 6000},
      {"malformed files", {{"/job", "lots 1"}}, {{"/job", "x y"}}, -1},
  };
  for (const Case& c : cases) {
    FakeCgroups tree;
    tree.write("/mountinfo",
               tree.mountLine("/", "/sys/fs/cgroup/unified", "cgroup2", "rw") +
                   tree.mountLine("/", "/sys/fs/cgroup/memory", "cgroup",
                                  "rw,memory"));
    tree.write("/cgroup", "4:memory:/job\n3:cpu,cpuacct:/job\n0::/job\n");
    for (const auto& [path, text] : c.v2) {
      const std::size_t space = text.find(' ');
      const std::string dir = "/sys/fs/cgroup/unified" + path;
      tree.write(dir + "/memory.max", text.substr(0, space) + "\n");
      tree.write(dir + "/memory.current", text.substr(space + 1) + "\n");
    }
    for (const auto& [path, text] : c.v1) {
      const std::size_t space = text.find(' ');
      const std::string dir = "/sys/fs/cgroup/memory" + path;
      tree.write(dir + "/memory.limit_in_bytes", text.substr(0, space) + "\n");
      tree.write(dir + "/memory.usage_in_bytes", text.substr(space + 1) + "\n");
    }
    EXPECT_EQ(cgroupMemoryHeadroom(tree.files), c.expected) << c.label;
  }
  FakeCgroups empty;
  EXPECT_EQ(cgroupMemoryHeadroom(empty.files), -1);
}

TEST(WorkerPlan, ThreadsBeyondTheCoresOrTheMemoryAreReducedAndSaid) {
  const int cores = availableCores();
  const int m = 1 << 20;  // the widest window: about 200 MB a worker
  // Memory caps below are multiples of this figure, so the rows hold whatever one worker needs.
  const long long each = workerBytes(m);
  EXPECT_GT(each, 150LL << 20);
  char text[300];
  struct Case {
    const char* label;
    int requested;
    // The two caps are in bytes, and -1 means no cap.
    long long items, cgroup, address;
    int expected;
    bool fewerForCores, fewerForMemory;
  };
  // Expectations use `cores` because the machine's count varies. A cap of 3 * each + 5 holds three
  // whole workers, and the 5 spare bytes make no fourth. Half a worker's memory still plans one
  // worker. The memory flag is expected only where memory lowers the count, so with three cores or
  // fewer a cap of three workers sets none.
  const Case cases[] = {
      {"no cap, every core", 0, 1000, -1, -1, cores, false, false},
      {"no cap, fewer items", 0, 1, -1, -1, 1, false, false},
      {"beyond the cores", cores + 1000, 100000, -1, -1, cores, true, false},
      {"a cgroup of three workers' memory", 1, 1000, 3 * each + 5, -1, 1, false, false},
      {"a cgroup of three workers' memory, every core", 0, 1000, 3 * each + 5,
       -1, cores < 3 ? cores : 3, false, cores > 3},
      {"less than one worker's memory", 0, 1000, each / 2, -1, 1, false, cores > 1},
      {"an address space of two workers and their reserve", 0, 1000, -1,
       2 * each + kThreadReserveBytes, cores < 2 ? cores : 2, false, cores > 2},
  };
  for (const Case& c : cases) {
    const WorkerPlan plan = planWorkers(c.requested, c.items, m, c.cgroup,
                                        c.address);
    EXPECT_EQ(plan.workers, c.expected) << c.label;
    EXPECT_EQ(plan.fewerForCores, c.fewerForCores) << c.label;
    EXPECT_EQ(plan.fewerForMemory, c.fewerForMemory) << c.label;
    const std::string said = workerPlanMessage(plan, text, sizeof text);
    // There is a message exactly when one of the reductions is flagged, and it stays on one line.
    EXPECT_EQ(said.empty(), !c.fewerForCores && !c.fewerForMemory) << c.label;
    EXPECT_EQ(said.find('\n'), std::string::npos) << c.label;
  }
  const WorkerPlan capped = planWorkers(64, 1000, m, 3 * each + 5, -1);
  // With fewer than three cores the core count holds the plan below 3 workers, so this text would
  // not apply.
  if (cores >= 3) {
    // Sizes are given in units of 10^6 bytes, and adding 0.5 before the cast rounds to the
    // nearest.
    EXPECT_EQ(std::string(workerPlanMessage(capped, text, sizeof text)),
              std::string("3 threads instead of 64") +
                  ": each needs about " +
                  std::to_string(static_cast<long long>(each / 1e6 + 0.5)) +
                  " MB at this correlogram window, and this process may take " +
                  std::to_string(static_cast<long long>((3 * each + 5) / 1e6 + 0.5)) +
                  " MB more (its cgroup's memory.max or RLIMIT_AS)");
  }
}

}  // namespace
}  // namespace vantorel
