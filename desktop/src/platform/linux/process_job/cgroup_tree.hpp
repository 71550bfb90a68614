#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "platform/os_error.hpp"
#include "platform/owned_fd.hpp"

// The cgroup v2 operations of process-tree control. A group is named by its
// directory in the mounted cgroup2 file system.
namespace quillon::platform::cgroup {

// The application's own group.
struct OwnGroup {
  std::string directory;  // where the group is mounted, for example /sys/fs/cgroup/app.scope
  std::string path;       // the group inside the hierarchy, "/" for its root
};

// Finds the application's group from the text of /proc/self/mountinfo (the
// cgroup2 mount, wherever it is: on a hybrid system it is not the usual
// /sys/fs/cgroup) and of /proc/self/cgroup (its "0::" line). Nothing when
// there is no cgroup2 mount that holds the group.
std::optional<OwnGroup> find_own_group(std::string_view mountinfo, std::string_view self_cgroup);

// The same from this process's own files.
Result<OwnGroup> find_own_group();

// Whether the group's owner handed its subtree to its processes: the service
// manager marks a delegated group with the extended attribute
// "trusted.delegate" (or "user.delegate" for a user's manager) set to "1".
bool is_delegated(const std::string& directory);

// Whether the process runs under systemd as its service manager.
bool systemd_is_running();

// Creates an empty child group (no controllers of its own, so the "no
// internal processes" rule does not apply to it). Fails with
// std::errc::file_exists when a group of that name exists already.
OsStatus make_group(const std::string& directory);

// A descriptor of the group's directory, for clone3's CLONE_INTO_CGROUP.
OsResult<OwnedFd> open_group(const std::string& directory);

// Whether the group has the cgroup.kill file (Linux 5.14 and later).
bool has_kill_file(const std::string& directory);

// Kills every process of the group and of its descendant groups (SIGKILL,
// delivered by the kernel to all of them at once, forks in flight included).
OsStatus kill_group(const std::string& directory);

// The group's cgroup.kill file, opened for writing, so that a later kill
// needs no new descriptor; and the kill through it.
OsResult<OwnedFd> open_kill(const std::string& directory);
OsStatus kill_group(int kill_fd);

// The group's cgroup.events file, opened for reading.
OsResult<OwnedFd> open_events(const std::string& directory);

// Whether the group or a descendant group still has a live process, read
// from its cgroup.events ("populated 1"); std::errc::bad_message when the
// file has no such line.
OsResult<bool> read_populated(int events_fd);

// An inotify descriptor (non-blocking, close-on-exec) that becomes readable
// when the kernel changes the group's cgroup.events.
OsResult<OwnedFd> watch_events(const std::string& directory);

// Discards the events an inotify descriptor holds, so it can signal again.
void drain_watch(int inotify_fd);

// Removes the group and any empty groups below it. Fails with
// std::errc::device_or_resource_busy while a process is left in it. A group
// that is already gone counts as removed.
OsStatus remove_group(const std::string& directory);

// The names of the group's child groups.
OsResult<std::vector<std::string>> child_group_names(const std::string& directory);

// Whether a process with this id exists (a zombie counts).
bool process_exists(int pid);

// This process's id.
int own_process_id();

}  // namespace quillon::platform::cgroup
