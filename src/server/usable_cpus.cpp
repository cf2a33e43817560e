#include "server/usable_cpus.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <optional>
#include <sstream>
#include <string_view>
#include <utility>
#include <vector>

namespace tallycard::server {

namespace {

// Quotas in microseconds of CPU time per period of wall time.
struct Quota {
  std::int64_t Runtime;
  std::int64_t Period;
};

// Files this long are not the kernel's: a quota file holds a line, the
// membership list a line per hierarchy.
constexpr std::size_t kMaxFileBytes = 64 * 1024;

// A regular file's text; nothing when it is missing, is not a regular file
// (a folder where a quota file should be), cannot be read whole, or is
// longer than any the kernel writes.
std::optional<std::string> readFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> text;
  struct stat info {};
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
    std::string bytes;
    char buffer[4096];
    for (;;) {
      const ssize_t got = ::read(fd, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0 || bytes.size() + static_cast<std::size_t>(got) > kMaxFileBytes) break;
      if (got == 0) {
        text = std::move(bytes);
        break;
      }
      bytes.append(buffer, static_cast<std::size_t>(got));
    }
  }
  ::close(fd);
  return text;
}

std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\n");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\n") - first + 1);
}

std::optional<std::int64_t> parseCount(std::string_view text) {
  text = trim(text);
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<Quota> validQuota(std::optional<std::int64_t> runtime,
                                std::optional<std::int64_t> period) {
  // "max" (v2) and -1 (v1) say "no quota"; both fail the test below.
  if (!runtime || !period || *runtime <= 0 || *period <= 0) return std::nullopt;
  return Quota{*runtime, *period};
}

// Compared as CPUs, runtime / period, without dividing: cross-multiplied
// in 128 bits, as two positive 64-bit values can overflow 64.
bool isBelow(const Quota& a, const Quota& b) {
  return static_cast<__int128>(a.Runtime) * b.Period < static_cast<__int128>(b.Runtime) * a.Period;
}

// cgroup v2: "<runtime> <period>" or "max <period>".
std::optional<Quota> readCpuMax(const std::string& folder) {
  const auto text = readFile(folder + "/cpu.max");
  if (!text) return std::nullopt;
  const std::string_view line = trim(*text);
  const auto blank = line.find(' ');
  if (blank == std::string_view::npos) return std::nullopt;
  return validQuota(parseCount(line.substr(0, blank)), parseCount(line.substr(blank + 1)));
}

std::optional<Quota> readCfsQuota(const std::string& folder) {
  const auto runtime = readFile(folder + "/cpu.cfs_quota_us");
  const auto period = readFile(folder + "/cpu.cfs_period_us");
  if (!runtime || !period) return std::nullopt;
  return validQuota(parseCount(*runtime), parseCount(*period));
}

// The process's own cgroup and every one above it, own first: "/a/b" gives
// "/a/b", "/a", "". In a container the cgroup file system may show only the
// container's part of the tree, so folders that do not exist are skipped
// by the reader, and the mount's root is always looked at.
std::vector<std::string> selfAndAncestors(std::string_view path) {
  std::vector<std::string> paths;
  std::string current(trim(path));
  while (!current.empty() && current.back() == '/') current.pop_back();
  while (!current.empty()) {
    paths.push_back(current);
    current.erase(std::min(current.find_last_of('/'), current.size()));
  }
  paths.emplace_back();
  return paths;
}

bool namesCpu(std::string_view controllers) {
  while (!controllers.empty()) {
    const auto comma = std::min(controllers.find(','), controllers.size());
    if (controllers.substr(0, comma) == "cpu") return true;
    controllers.remove_prefix(std::min(comma + 1, controllers.size()));
  }
  return false;
}

// Lines of /proc/self/cgroup: "<id>:<controllers>:<path>"; the v2 line has
// id 0 and no controllers, a v1 line names its controllers with commas.
std::optional<std::string> cgroupPath(const std::string& listing, bool unified) {
  std::istringstream lines(listing);
  for (std::string line; std::getline(lines, line);) {
    const auto first = line.find(':');
    const auto second = line.find(':', first + 1);
    if (first == std::string::npos || second == std::string::npos) continue;
    const std::string_view id(line.data(), first);
    const std::string_view controllers(line.data() + first + 1, second - first - 1);
    if (unified ? id == "0" && controllers.empty() : namesCpu(controllers)) {
      return line.substr(second + 1);
    }
  }
  return std::nullopt;
}

// The lowest quota along `path`, in the hierarchy mounted at `mount`.
template <typename Reader>
std::optional<Quota> lowestQuota(const std::string& mount, const std::string& path, Reader read) {
  std::optional<Quota> lowest;
  for (const auto& level : selfAndAncestors(path)) {
    const auto quota = read(mount + level);
    if (quota && (!lowest || isBelow(*quota, *lowest))) {
      lowest = quota;
    }
  }
  return lowest;
}

}  // namespace

unsigned capToCpuQuota(unsigned cpus, const std::string& cgroupRoot, const std::string& membership) {
  cpus = std::max(cpus, 1u);
  const auto listing = readFile(membership);
  if (!listing) return cpus;

  std::optional<Quota> quota;
  if (const auto path = cgroupPath(*listing, true)) {
    // The unified hierarchy is at the root on a v2 system, or beside the
    // v1 controllers on a hybrid one.
    for (const char* mount : {"", "/unified"}) {
      if ((quota = lowestQuota(cgroupRoot + mount, *path, readCpuMax))) break;
    }
  }
  if (!quota) {
    if (const auto path = cgroupPath(*listing, false)) {
      // systemd mounts the controller as "cpu,cpuacct" with "cpu" linking
      // to it; other systems mount "cpu" alone.
      for (const char* mount : {"/cpu", "/cpu,cpuacct"}) {
        if ((quota = lowestQuota(cgroupRoot + mount, *path, readCfsQuota))) break;
      }
    }
  }
  if (!quota) return cpus;
  // Rounded up without adding first: the runtime may be near the limit.
  const std::int64_t quotaCpus = quota->Runtime / quota->Period + (quota->Runtime % quota->Period != 0 ? 1 : 0);
  return static_cast<unsigned>(std::clamp<std::int64_t>(quotaCpus, 1, cpus));
}

}  // namespace tallycard::server
