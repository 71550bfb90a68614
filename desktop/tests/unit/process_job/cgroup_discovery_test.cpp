/*
 * Checks how find_own_group works out the directory of the process's own cgroup from two texts in
 * the formats of /proc/self/mountinfo and /proc/self/cgroup. Both are passed in as strings, so
 * layouts that the test machine lacks can be covered.
 */
#include <gtest/gtest.h>

#include "platform/linux/process_job/cgroup_tree.hpp"

namespace quillon::platform::cgroup {
namespace {

// In each line the fourth field is the part of the file system that is mounted, the fifth is
// where, and the type follows the lone dash.
constexpr const char* kHybridMounts =
    "32 23 0:29 / /sys/fs/cgroup rw,relatime - tmpfs tmpfs rw,mode=755\n"
    "36 32 0:33 / /sys/fs/cgroup/memory rw,relatime - cgroup cgroup rw,memory\n"
    "42 32 0:39 / /sys/fs/cgroup/unified rw,relatime - cgroup2 cgroup2 rw\n";
constexpr const char* kUnifiedMounts =
    "25 1 0:22 / / rw - ext4 /dev/sda1 rw\n"
    "30 25 0:26 / /sys/fs/cgroup rw,nosuid,nodev,noexec,relatime shared:9 - cgroup2 cgroup2 "
    "rw,nsdelegate\n";
// A container shown only its own part of the hierarchy.
constexpr const char* kContainerMounts =
    "30 25 0:26 /machine.slice/box.scope /sys/fs/cgroup ro master:9 - cgroup2 cgroup2 rw\n";
// The kernel writes a blank in a mount point as octal \040, which has to be decoded.
constexpr const char* kEscapedMounts = "30 25 0:26 / /mnt/cgroup\\040v2 rw - cgroup2 none rw\n";

TEST(FindOwnGroup, JoinsTheCgroup2MountAndTheUnifiedLine) {
  struct Case {
    const char* mounts;
    const char* self;
    std::optional<std::string> directory;
  };
  // The mounted part is taken off the group's path and the rest is added to the mount point:
  // "/machine.slice/box.scope/init" leaves "/init", giving "/sys/fs/cgroup/init". Only whole
  // components match, so "box.scopeX" is outside the mount.
  const Case cases[] = {
      {kHybridMounts, "4:memory:/x\n1:name=systemd:/\n0::/\n", "/sys/fs/cgroup/unified"},
      {kHybridMounts, "0::/user.slice/app.scope\n", "/sys/fs/cgroup/unified/user.slice/app.scope"},
      {kUnifiedMounts, "0::/user.slice/user-1000.slice/user@1000.service/app.slice/a.scope\n",
       "/sys/fs/cgroup/user.slice/user-1000.slice/user@1000.service/app.slice/a.scope"},
      {kContainerMounts, "0::/machine.slice/box.scope/init\n", "/sys/fs/cgroup/init"},
      {kContainerMounts, "0::/machine.slice/box.scope\n", "/sys/fs/cgroup"},
      {kContainerMounts, "0::/machine.slice/other.scope\n", std::nullopt},
      {kContainerMounts, "0::/machine.slice/box.scopeX\n", std::nullopt},
      {kEscapedMounts, "0::/a\n", "/mnt/cgroup v2/a"},
      {kHybridMounts, "4:memory:/x\n", std::nullopt},
      {"36 32 0:33 / /sys/fs/cgroup/memory rw - cgroup cgroup rw,memory\n", "0::/\n", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto group = find_own_group(c.mounts, c.self);
    ASSERT_EQ(group.has_value(), c.directory.has_value()) << c.self;
    if (group) {
      EXPECT_EQ(group->directory, *c.directory) << c.self;
    }
  }
}

}  // namespace
}  // namespace quillon::platform::cgroup
