#pragma once

#include <string>

namespace tallycard::server {

// Returns `cpus` (the count of the process's affinity mask) lowered to the
// CPU quota of the cgroups that hold the process, in whole CPUs rounded up:
// a quota of 1.5 CPUs leaves 2. The quota is the lowest that any cgroup
// sets on the way from the process's own up to the root, read from cgroup
// v2 `cpu.max` or, where the cpu controller is mounted as cgroup v1, from
// `cpu.cfs_quota_us` over `cpu.cfs_period_us`. A file that is missing,
// cannot be read, is not a regular file, is empty or holds anything but
// the kernel's format sets no quota at its level. Never less than 1, and
// never throws but for memory running out.
//
// `cgroupRoot` is where the cgroup file systems are mounted, `membership`
// the file that lists the process's cgroups (/proc/self/cgroup format).
unsigned capToCpuQuota(unsigned cpus, const std::string& cgroupRoot = "/sys/fs/cgroup",
                       const std::string& membership = "/proc/self/cgroup");

}  // namespace tallycard::server
