#include "scoring/available_cores.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#if defined(__linux__)
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace vantorel {
namespace {

// The mount table escapes a space, tab, newline or backslash in a path as
// three octal digits after a backslash (\040).
std::string unescapeMountPath(const std::string& text) {
  std::string path;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 3 < text.size() &&
        text[i + 1] >= '0' && text[i + 1] <= '3' && text[i + 2] >= '0' &&
        text[i + 2] <= '7' && text[i + 3] >= '0' && text[i + 3] <= '7') {
      path += static_cast<char>((text[i + 1] - '0') * 64 +
                                (text[i + 2] - '0') * 8 + (text[i + 3] - '0'));
      i += 3;
    } else {
      path += text[i];
    }
  }
  return path;
}

std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(text);
  while (std::getline(in, part, separator)) parts.push_back(part);
  if (!text.empty() && text.back() == separator) parts.push_back("");
  return parts;
}

bool hasController(const std::string& list, const char* controller) {
  for (const std::string& name : split(list, ','))
    if (name == controller) return true;
  return false;
}

// One cgroup hierarchy as mounted: the cgroup at the mount's root and the
// directory it is mounted on. Empty when not mounted.
struct Mount {
  std::string root;
  std::string point;
};

// The cgroup2 mount and the cgroup v1 mount that holds `controller`.
void findMounts(const std::string& mountInfo, Mount& v2, Mount& v1,
                const char* controller) {
  std::ifstream in(mountInfo);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::vector<std::string> before;
    std::string field;
    while (fields >> field && field != "-") before.push_back(field);
    std::string type, source, options;
    if (!(fields >> type >> source >> options) || before.size() < 5) continue;
    Mount mount{unescapeMountPath(before[3]), unescapeMountPath(before[4])};
    if (type == "cgroup2" && v2.point.empty()) v2 = mount;
    if (type == "cgroup" && v1.point.empty() &&
        hasController(options, controller))
      v1 = mount;
  }
}

// The process's cgroup paths: the cgroup v2 one ("0::path") and the v1 one
// of the hierarchy holding `controller`.
void findCgroups(const std::string& selfCgroup, std::string& v2,
                 std::string& v1, const char* controller) {
  std::ifstream in(selfCgroup);
  std::string line;
  while (std::getline(in, line)) {
    const std::size_t first = line.find(':');
    if (first == std::string::npos) continue;
    const std::size_t second = line.find(':', first + 1);
    if (second == std::string::npos) continue;
    const std::string id = line.substr(0, first);
    const std::string controllers = line.substr(first + 1, second - first - 1);
    const std::string path = line.substr(second + 1);
    if (id == "0" && controllers.empty()) v2 = path;
    else if (hasController(controllers, controller)) v1 = path;
  }
}

// The directory of cgroup `path` under a mount: the path below the mount's
// root, or the mount point itself when the path lies outside that root (a
// cgroup namespace shows the process's cgroup as the root).
std::string cgroupDirectory(const Mount& mount, const std::string& path) {
  const std::string& root = mount.root;
  if (root == "/") return path == "/" ? mount.point : mount.point + path;
  if (path == root) return mount.point;
  if (path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
      path[root.size()] == '/')
    return mount.point + path.substr(root.size());
  return mount.point;
}

// ceil(quota / period) within the int range, for a quota and period that
// are both positive; 0 otherwise.
long long coresOf(long long quota, long long period) {
  if (quota <= 0 || period <= 0) return 0;
  const long long cores = quota / period + (quota % period != 0 ? 1 : 0);
  return std::min<long long>(cores, INT_MAX);
}

// The quota set in one cgroup v2 directory, in cores; 0 for none.
long long quotaV2(const std::string& directory) {
  std::ifstream in(directory + "/cpu.max");
  std::string quota;
  long long period = 0;
  if (!(in >> quota >> period) || quota == "max") return 0;
  std::istringstream number(quota);
  long long value = 0;
  if (!(number >> value)) return 0;
  return coresOf(value, period);
}

// The quota set in one cgroup v1 directory, in cores; 0 for none.
long long quotaV1(const std::string& directory) {
  std::ifstream quotaFile(directory + "/cpu.cfs_quota_us");
  std::ifstream periodFile(directory + "/cpu.cfs_period_us");
  long long quota = 0, period = 0;
  if (!(quotaFile >> quota) || !(periodFile >> period)) return 0;
  return coresOf(quota, period);
}

// The tightest quota from the cgroup's directory up to the mount point.
long long tightestQuota(const Mount& mount, const std::string& path,
                        long long (*quotaIn)(const std::string&)) {
  if (mount.point.empty() || path.empty()) return 0;
  std::string directory = cgroupDirectory(mount, path);
  long long tightest = 0;
  for (;;) {
    const long long cores = quotaIn(directory);
    if (cores > 0 && (tightest == 0 || cores < tightest)) tightest = cores;
    if (directory.size() <= mount.point.size()) break;
    const std::size_t slash = directory.find_last_of('/');
    if (slash == std::string::npos || slash < mount.point.size()) break;
    directory.erase(slash);
  }
  return tightest;
}

// A number of bytes from a cgroup file; -1 when the file says "max", holds
// no number, or a number so large that it sets no limit (cgroup v1 writes
// about 2^63 for none).
long long bytesIn(const std::string& file) {
  std::ifstream in(file);
  std::string text;
  if (!(in >> text) || text == "max") return -1;
  std::istringstream number(text);
  long long value = -1;
  if (!(number >> value) || value < 0 || value >= (1LL << 62)) return -1;
  return value;
}

// What one cgroup directory's memory limit leaves: limit minus usage, at
// least 0; -1 when it sets no limit.
long long headroomIn(const std::string& directory, const char* limitFile,
                     const char* usageFile) {
  const long long limit = bytesIn(directory + "/" + limitFile);
  if (limit < 0) return -1;
  const long long used = bytesIn(directory + "/" + usageFile);
  return used < 0 ? limit : std::max(0LL, limit - used);
}

long long headroomV2(const std::string& directory) {
  return headroomIn(directory, "memory.max", "memory.current");
}

long long headroomV1(const std::string& directory) {
  return headroomIn(directory, "memory.limit_in_bytes",
                    "memory.usage_in_bytes");
}

// The least headroom from the cgroup's directory up to the mount point; -1
// when none of them sets a limit.
long long tightestHeadroom(const Mount& mount, const std::string& path,
                           long long (*headroom)(const std::string&)) {
  if (mount.point.empty() || path.empty()) return -1;
  std::string directory = cgroupDirectory(mount, path);
  long long tightest = -1;
  for (;;) {
    const long long left = headroom(directory);
    if (left >= 0 && (tightest < 0 || left < tightest)) tightest = left;
    if (directory.size() <= mount.point.size()) break;
    const std::size_t slash = directory.find_last_of('/');
    if (slash == std::string::npos || slash < mount.point.size()) break;
    directory.erase(slash);
  }
  return tightest;
}

long long smallerLimit(long long one, long long other) {
  if (one < 0) return other;
  if (other < 0) return one;
  return std::min(one, other);
}

}  // namespace

long long cgroupMemoryHeadroom(const CgroupFiles& files) {
  try {
    Mount v2, v1;
    findMounts(files.mountInfo, v2, v1, "memory");
    std::string v2Path, v1Path;
    findCgroups(files.selfCgroup, v2Path, v1Path, "memory");
    return smallerLimit(tightestHeadroom(v2, v2Path, headroomV2),
                        tightestHeadroom(v1, v1Path, headroomV1));
  } catch (...) {
    return -1;  // a file that cannot be read or held sets no limit
  }
}

long long addressSpaceHeadroom() {
#if defined(__linux__)
  rlimit limit{};
  if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
    return -1;
  const unsigned long long cap = limit.rlim_cur;
  unsigned long long pages = 0;
  std::ifstream statm("/proc/self/statm");
  if (!(statm >> pages)) return -1;
  const long page = sysconf(_SC_PAGESIZE);
  const unsigned long long used =
      pages * static_cast<unsigned long long>(page > 0 ? page : 4096);
  if (cap >= (1ULL << 62)) return -1;
  return used >= cap ? 0 : static_cast<long long>(cap - used);
#else
  return -1;
#endif
}

int cgroupCoreLimit(const CgroupFiles& files) {
  try {
    Mount v2, v1;
    findMounts(files.mountInfo, v2, v1, "cpu");
    std::string v2Path, v1Path;
    findCgroups(files.selfCgroup, v2Path, v1Path, "cpu");
    const long long fromV2 = tightestQuota(v2, v2Path, quotaV2);
    const long long fromV1 = tightestQuota(v1, v1Path, quotaV1);
    long long cores = fromV2;
    if (fromV1 > 0 && (cores == 0 || fromV1 < cores)) cores = fromV1;
    return static_cast<int>(cores);
  } catch (...) {
    return 0;  // a file that cannot be read or held sets no limit
  }
}

int affinityCores() {
#if defined(__linux__)
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) return CPU_COUNT(&set);
  // More CPUs than a cpu_set_t holds: a larger set, until one fits.
  for (int cpus = 2 * CPU_SETSIZE; errno == EINVAL && cpus <= (1 << 20);
       cpus *= 2) {
    cpu_set_t* wide = CPU_ALLOC(cpus);
    if (wide == nullptr) return 0;
    const std::size_t size = CPU_ALLOC_SIZE(cpus);
    CPU_ZERO_S(size, wide);
    const int found = sched_getaffinity(0, size, wide) == 0
                          ? CPU_COUNT_S(size, wide)
                          : -1;
    CPU_FREE(wide);
    if (found >= 0) return found;
  }
#endif
  return 0;
}

int availableCores() {
  const int mask = affinityCores();
  const int quota = cgroupCoreLimit(CgroupFiles());
  int cores = mask;
  if (quota > 0 && (cores == 0 || quota < cores)) cores = quota;
  if (cores == 0) {
    const unsigned machine = std::thread::hardware_concurrency();
    cores = machine == 0 ? 1
                         : static_cast<int>(std::min<unsigned>(machine, INT_MAX));
  }
  return cores < 1 ? 1 : cores;
}

}  // namespace vantorel
