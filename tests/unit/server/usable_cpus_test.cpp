/*
 * Checks how a CPU count is lowered to the quota set by Linux control groups. Each table case lays
 * out a small folder tree in place of the cgroup mount, with a text file in place of
 * /proc/self/cgroup, and passes both paths to capToCpuQuota. The machine's own limits therefore
 * play no part. The count passed in is an upper bound, and a quota that is missing or cannot be
 * read leaves it as it is, except that 0 becomes 1.
 */
#include "server/usable_cpus.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tallycard::server {
namespace {

namespace fs = std::filesystem;

// One cgroup mount tree per case, in a fresh folder: files given by their
// path below the root (a folder where the content is kFolder), and the
// process's /proc/self/cgroup text.
constexpr std::string_view kFolder = "<folder>";

// Owns the temporary tree for one case and removes it when it goes out of scope. The membership
// text lies beside "root" and not in it, so it cannot be mistaken for a cgroup file.
class CgroupFixture {
 public:
  CgroupFixture(std::string_view membership,
                const std::vector<std::pair<std::string, std::string>>& files) {
    std::string name = (fs::temp_directory_path() / "usable_cpus_XXXXXX").string();
    // mkdtemp replaces the X's in place, so it needs a writable string. On failure folder_ stays
    // empty, which ready() reports and the destructor takes as nothing to remove.
    if (mkdtemp(name.data()) == nullptr) return;
    folder_ = name;
    write("self-cgroup", membership);
    for (const auto& [path, content] : files) {
      // A folder where a file is expected can often be opened but not read, which is a different
      // failure from a missing file.
      if (content == kFolder) {
        fs::create_directories(folder_ / "root" / path);
      } else {
        write("root/" + path, content);
      }
    }
    // A case without files still gets an existing, empty root.
    fs::create_directories(folder_ / "root");
  }
  ~CgroupFixture() {
    std::error_code ignored;
    // The overload with an error code does not throw on a file system error, which matters in a
    // destructor. The check keeps a failed setup from removing anything.
    if (!folder_.empty()) fs::remove_all(folder_, ignored);
  }

  unsigned cap(unsigned cpus) const {
    return capToCpuQuota(cpus, (folder_ / "root").string(), (folder_ / "self-cgroup").string());
  }
  bool ready() const { return !folder_.empty(); }

 private:
  void write(const std::string& path, std::string_view content) {
    fs::create_directories((folder_ / path).parent_path());
    // The stream is a temporary and closes at the end of the statement, so the content is on file
    // before cap reads it.
    std::ofstream(folder_ / path) << content;
  }
  fs::path folder_;
};

// The "0::" line is how the unified hierarchy, v2, names the process's group; the path after it is
// looked up below the root.
constexpr std::string_view kUnified = "0::/system.slice/tallycard.service\n";
// A hybrid system: v1 controllers, and an empty unified hierarchy.
constexpr std::string_view kHybrid =
    "4:memory:/system.slice/tallycard.service\n"
    "2:cpu,cpuacct:/system.slice/tallycard.service\n"
    "0::/system.slice/tallycard.service\n";

// A quota is runtime divided by period, rounded up to whole CPUs: 150000 by 100000 is 1.5 and
// gives 2, and 10000 by 100000 still gives 1. The lowest value on the way up to the root counts,
// so an own quota of 4 under a parent's 50000 by 50000 gives 1. The result never exceeds the count
// passed in: 16 CPUs of quota with 4 usable stay 4. Where the group's own folder is not there, the
// root's 250000 by 100000 gives 3.
TEST(CapToCpuQuota, TakesTheLowestQuotaOnThePathRoundedUp) {
  const struct {
    std::string_view name;
    std::string_view membership;
    // Paths are relative to the root. The v1 rows need two files for one quota, and with either
    // one unusable no quota is set.
    std::vector<std::pair<std::string, std::string>> files;
    // The number of CPUs the process may run on before any quota is applied.
    unsigned affinity;
    unsigned want;
  } kCases[] = {
      {"v2 no quota", kUnified, {{"system.slice/tallycard.service/cpu.max", "max 100000\n"}}, 8, 8},
      {"v2 one and a half CPUs", kUnified,
       {{"system.slice/tallycard.service/cpu.max", "150000 100000\n"}}, 8, 2},
      {"v2 a tenth of a CPU", kUnified, {{"system.slice/tallycard.service/cpu.max", "10000 100000\n"}}, 8, 1},
      {"v2 exact CPUs", kUnified, {{"system.slice/tallycard.service/cpu.max", "300000 100000\n"}}, 8, 3},
      {"v2 quota above the mask", kUnified,
       {{"system.slice/tallycard.service/cpu.max", "1600000 100000\n"}}, 4, 4},
      {"v2 the parent's is lower", kUnified,
       {{"system.slice/tallycard.service/cpu.max", "400000 100000\n"},
        {"system.slice/cpu.max", "50000 50000\n"}}, 8, 1},
      {"v2 the own is lower", kUnified,
       {{"system.slice/tallycard.service/cpu.max", "200000 100000\n"},
        {"system.slice/cpu.max", "500000 100000\n"}}, 8, 2},
      // A container's cgroup file system shows its own cgroup as the root.
      {"v2 own folder not mounted", kUnified, {{"cpu.max", "250000 100000\n"}}, 8, 3},
      {"v2 malformed", kUnified, {{"system.slice/tallycard.service/cpu.max", "lots 100000\n"}}, 8, 8},
      {"v2 zero period", kUnified, {{"system.slice/tallycard.service/cpu.max", "100000 0\n"}}, 8, 8},
      {"v1 two and a half CPUs", kHybrid,
       {{"cpu,cpuacct/system.slice/tallycard.service/cpu.cfs_quota_us", "250000\n"},
        {"cpu,cpuacct/system.slice/tallycard.service/cpu.cfs_period_us", "100000\n"}}, 8, 3},
      {"v1 controller mounted as cpu", kHybrid,
       {{"cpu/system.slice/cpu.cfs_quota_us", "100000\n"},
        {"cpu/system.slice/cpu.cfs_period_us", "100000\n"}}, 8, 1},
      {"v1 no quota", kHybrid,
       {{"cpu,cpuacct/system.slice/tallycard.service/cpu.cfs_quota_us", "-1\n"},
        {"cpu,cpuacct/system.slice/tallycard.service/cpu.cfs_period_us", "100000\n"}}, 8, 8},
      {"v1 quota without its period", kHybrid,
       {{"cpu,cpuacct/system.slice/tallycard.service/cpu.cfs_quota_us", "100000\n"}}, 8, 8},
      {"v1 under hybrid, empty unified hierarchy", kHybrid,
       {{"unified/system.slice/tallycard.service/cgroup.procs", ""},
        {"cpu/system.slice/tallycard.service/cpu.cfs_quota_us", "200000\n"},
        {"cpu/system.slice/tallycard.service/cpu.cfs_period_us", "100000\n"}}, 8, 2},
      {"v2 on a hybrid system", kHybrid,
       {{"unified/system.slice/tallycard.service/cpu.max", "100000 100000\n"}}, 8, 1},
      // Values the kernel accepts whose products overflow 64 bits.
      {"v2 huge own quota under a small parent", kUnified,
       {{"system.slice/tallycard.service/cpu.max", "17592186044415 1000000\n"},
        {"system.slice/cpu.max", "200000 1000000\n"}}, 15, 1},
      {"v2 the largest runtime", kUnified,
       {{"system.slice/tallycard.service/cpu.max", "9223372036854775807 1\n"}}, 6, 6},
      {"v2 the largest period", kUnified,
       {{"system.slice/tallycard.service/cpu.max", "1 9223372036854775807\n"},
        {"system.slice/cpu.max", "9223372036854775807 1000\n"}}, 6, 1},
      // Whatever is not the kernel's format sets no quota at that level.
      {"v2 a folder", kUnified, {{"system.slice/tallycard.service/cpu.max", std::string(kFolder)}}, 8, 8},
      {"v2 a folder beside a quota above", kUnified,
       {{"system.slice/tallycard.service/cpu.max", std::string(kFolder)},
        {"system.slice/cpu.max", "200000 100000\n"}}, 8, 2},
      {"v2 empty", kUnified, {{"system.slice/tallycard.service/cpu.max", ""}}, 8, 8},
      {"v2 one number", kUnified, {{"system.slice/tallycard.service/cpu.max", "100000\n"}}, 8, 8},
      {"v2 three numbers", kUnified, {{"system.slice/tallycard.service/cpu.max", "100000 100000 1\n"}}, 8, 8},
      {"v2 negative", kUnified, {{"system.slice/tallycard.service/cpu.max", "-100000 100000\n"}}, 8, 8},
      {"v2 past 64 bits", kUnified,
       {{"system.slice/tallycard.service/cpu.max", "99999999999999999999 100000\n"}}, 8, 8},
      {"v1 quota a folder", kHybrid,
       {{"cpu,cpuacct/system.slice/tallycard.service/cpu.cfs_quota_us", std::string(kFolder)},
        {"cpu,cpuacct/system.slice/tallycard.service/cpu.cfs_period_us", "100000\n"}}, 8, 8},
      {"v1 period a folder", kHybrid,
       {{"cpu,cpuacct/system.slice/tallycard.service/cpu.cfs_quota_us", "100000\n"},
        {"cpu,cpuacct/system.slice/tallycard.service/cpu.cfs_period_us", std::string(kFolder)}}, 8, 8},
      {"v1 empty quota", kHybrid,
       {{"cpu,cpuacct/system.slice/tallycard.service/cpu.cfs_quota_us", ""},
        {"cpu,cpuacct/system.slice/tallycard.service/cpu.cfs_period_us", "100000\n"}}, 8, 8},
      {"no cgroup files", kUnified, {}, 6, 6},
      {"an empty mask counts as one CPU", kUnified, {}, 0, 1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Built anew for each row, so no file of an earlier row can set a quota in this one.
    CgroupFixture fixture(c.membership, c.files);
    // Without its folder the fixture would pass relative paths to cap, so the test stops here.
    ASSERT_TRUE(fixture.ready());
    EXPECT_EQ(fixture.cap(c.affinity), c.want);
  }
}

// Without the group's path there is nowhere to look for a quota, so the count comes back
// unchanged.
TEST(CapToCpuQuota, WithoutAReadableMembershipFileKeepsTheMask) {
  EXPECT_EQ(capToCpuQuota(5, "/nonexistent-cgroup-root", "/nonexistent/self/cgroup"), 5u);
  // This path exists but is a folder, so the failure comes from reading it and not from a missing
  // name.
  EXPECT_EQ(capToCpuQuota(5, "/nonexistent-cgroup-root", fs::temp_directory_path().string()), 5u);
}

}  // namespace
}  // namespace tallycard::server
