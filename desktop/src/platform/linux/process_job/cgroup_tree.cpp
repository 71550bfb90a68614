/*
 * Finds the process's own cgroup v2 directory and carries out operations on groups through the
 * files the kernel exposes there. The finding half parses /proc text: find_own_group takes the
 * path from the "0::" line and maps it through the cgroup2 mounts to a directory. The other half
 * takes such directories, or descriptors opened from them, to create, kill, watch and remove
 * groups. No state is kept between calls, and failures come back as values, mostly built from
 * errno.
 */
#include "platform/linux/process_job/cgroup_tree.hpp"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstring>
#include <system_error>

#include "platform/file.hpp"
#include "platform/linux/system_call.hpp"

namespace quillon::platform::cgroup {
namespace {

// Runs of spaces yield no empty words: "a  b" gives "a" and "b". The words are views into `line`,
// so its text must outlive them.
std::vector<std::string_view> split_words(std::string_view line) {
  std::vector<std::string_view> words;
  std::size_t start = 0;
  while (start < line.size()) {
    const std::size_t end = std::min(line.find(' ', start), line.size());
    if (end > start) {
      words.push_back(line.substr(start, end - start));
    }
    start = end + 1;
  }
  return words;
}

// mountinfo writes space, tab, newline and backslash in paths as octal
// escapes ("\040").
std::string unescape_mount_path(std::string_view text) {
  std::string path;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 3 < text.size()) {
      const auto digit = [&](std::size_t at) { return text[at] >= '0' && text[at] <= '7'; };
      if (digit(i + 1) && digit(i + 2) && digit(i + 3)) {
        // Three octal digits make one byte: "\040" is 0*64 + 4*8 + 0 = 32, a space. A backslash
        // without three octal digits after it is kept as it stands.
        path.push_back(static_cast<char>((text[i + 1] - '0') * 64 + (text[i + 2] - '0') * 8 +
                                         (text[i + 3] - '0')));
        i += 3;
        continue;
      }
    }
    path.push_back(text[i]);
  }
  return path;
}

struct Cgroup2Mount {
  std::string root;         // the part of the hierarchy the mount shows
  std::string mount_point;  // where it is mounted
};

// Lines that are too short or of another file system type are skipped. The number of optional
// fields varies, so the type is found relative to the "-": in "36 25 0:30 / /sys/fs/cgroup rw -
// cgroup2 cgroup2 rw" the separator is word 6 and the type word 7.
std::vector<Cgroup2Mount> cgroup2_mounts(std::string_view mountinfo) {
  std::vector<Cgroup2Mount> mounts;
  std::size_t start = 0;
  while (start < mountinfo.size()) {
    const std::size_t end = std::min(mountinfo.find('\n', start), mountinfo.size());
    const std::vector<std::string_view> words = split_words(mountinfo.substr(start, end - start));
    start = end + 1;
    // id parent major:minor root mount-point options [optional...] - type source super-options
    std::size_t separator = 6;
    while (separator < words.size() && words[separator] != "-") {
      ++separator;
    }
    if (words.size() < 5 || separator + 1 >= words.size() || words[separator + 1] != "cgroup2") {
      continue;
    }
    mounts.push_back({unescape_mount_path(words[3]), unescape_mount_path(words[4])});
  }
  return mounts;
}

// Takes "/app.scope" from "0::/app.scope": substr(3) drops "0::" and keeps the slash. Lines of v1
// hierarchies start with another number and are passed over.
std::optional<std::string> unified_path(std::string_view self_cgroup) {
  std::size_t start = 0;
  while (start < self_cgroup.size()) {
    const std::size_t end = std::min(self_cgroup.find('\n', start), self_cgroup.size());
    const std::string_view line = self_cgroup.substr(start, end - start);
    start = end + 1;
    if (line.starts_with("0::/")) {
      return std::string(line.substr(3));
    }
  }
  return std::nullopt;
}

// /proc's own files; a mount table can be long on a busy machine.
constexpr std::size_t kLongestProcFile = 16 << 20;

Result<std::string> read_proc_file(const char* path) {
  auto text = read_small_file(path, kLongestProcFile);
  if (!text)
    return fail(std::string("cannot read ") + path + ": " + text.error().message());
  return std::move(*text);
}

// The text has to go out in a single write, since a control file acts on each write by itself; a
// partial one is reported as EIO instead of being continued.
OsStatus write_text_to(int fd, std::string_view text) {
  const ssize_t written = retry_on_interrupt([&] { return ::write(fd, text.data(), text.size()); });
  if (written < 0)
    return last_os_error();
  if (written != static_cast<ssize_t>(text.size()))
    return std::unexpected(os_error(EIO));
  return {};
}

OsResult<OwnedFd> open_file(const std::string& path, int flags) {
  OwnedFd fd(retry_on_interrupt([&] { return ::open(path.c_str(), flags | O_CLOEXEC); }));
  if (!fd)
    return last_os_error();
  return fd;
}

OsStatus write_text(const std::string& path, std::string_view text) {
  auto file = open_file(path, O_WRONLY);
  if (!file)
    return std::unexpected(file.error());
  return write_text_to(file->get(), text);
}

// Only the single character "1" counts. The spare byte lets a longer value show: "10" gives size
// 2, and anything longer, like a missing attribute, makes getxattr fail.
bool has_xattr_one(const std::string& directory, const char* name) {
  char value[2] = {};
  const ssize_t size = ::getxattr(directory.c_str(), name, value, sizeof value);
  return size == 1 && value[0] == '1';
}

}  // namespace

// A mount may show only part of the hierarchy, so its root is cut off the group's path. With root
// "/user.slice" mounted at /mnt, "/user.slice/app.scope" becomes /mnt/app.scope. The first mount
// in the table that contains the group wins.
std::optional<OwnGroup> find_own_group(std::string_view mountinfo, std::string_view self_cgroup) {
  const std::optional<std::string> path = unified_path(self_cgroup);
  if (!path) {
    return std::nullopt;
  }
  for (const Cgroup2Mount& mount : cgroup2_mounts(mountinfo)) {
    std::string relative;
    if (mount.root == "/") {
      relative = *path;
    } else if (*path == mount.root) {
      // The added slash keeps root "/user.slice" from matching "/user.slice2".
      relative = "/";
    } else if (path->starts_with(mount.root + "/")) {
      relative = path->substr(mount.root.size());
    } else {
      continue;
    }
    std::string directory = mount.mount_point;
    if (relative != "/") {
      // Avoids a doubled slash when the hierarchy is mounted at "/" itself.
      if (directory == "/") {
        directory.clear();
      }
      directory += relative;
    }
    return OwnGroup{std::move(directory), *path};
  }
  return std::nullopt;
}

Result<OwnGroup> find_own_group() {
  auto mountinfo = read_proc_file("/proc/self/mountinfo");
  if (!mountinfo) {
    return fail(mountinfo.error());
  }
  auto self_cgroup = read_proc_file("/proc/self/cgroup");
  if (!self_cgroup) {
    return fail(self_cgroup.error());
  }
  auto group = find_own_group(*mountinfo, *self_cgroup);
  if (!group) {
    return fail("no cgroup2 hierarchy holds this process");
  }
  return std::move(*group);
}

// The kernel shows trusted attributes only to processes with CAP_SYS_ADMIN; for others the first
// lookup fails and the second decides.
bool is_delegated(const std::string& directory) {
  return has_xattr_one(directory, "trusted.delegate") || has_xattr_one(directory, "user.delegate");
}

// lstat does not follow links, so a symbolic link at this path does not count.
bool systemd_is_running() {
  struct stat info {};
  return ::lstat("/run/systemd/system", &info) == 0 && S_ISDIR(info.st_mode);
}

OsStatus make_group(const std::string& directory) {
  if (::mkdir(directory.c_str(), 0755) != 0)
    return last_os_error();
  return {};
}

OsResult<OwnedFd> open_group(const std::string& directory) {
  return open_file(directory, O_RDONLY | O_DIRECTORY);
}

// Also false when the file exists but this process may not write to it.
bool has_kill_file(const std::string& directory) {
  return ::access((directory + "/cgroup.kill").c_str(), W_OK) == 0;
}

OsStatus kill_group(const std::string& directory) {
  return write_text(directory + "/cgroup.kill", "1");
}

OsResult<OwnedFd> open_kill(const std::string& directory) {
  return open_file(directory + "/cgroup.kill", O_WRONLY);
}

OsStatus kill_group(int kill_fd) {
  return write_text_to(kill_fd, "1");
}

OsResult<OwnedFd> open_events(const std::string& directory) {
  return open_file(directory + "/cgroup.events", O_RDONLY);
}

// pread leaves the file offset alone, so one descriptor can be asked repeatedly.
OsResult<bool> read_populated(int events_fd) {
  // The file is small ("populated 0\nfrozen 0\n"); each read from offset 0
  // shows its current content.
  char text[256];
  const ssize_t got =
      retry_on_interrupt([&] { return ::pread(events_fd, text, sizeof text - 1, 0); });
  if (got < 0)
    return last_os_error();
  const std::string_view content(text, static_cast<std::size_t>(got));
  // "populated " is 10 characters long, so in "populated 0\n" the digit is content[10], and '0'
  // gives false. A text that ends right after the key is treated as malformed.
  const std::size_t at = content.find("populated ");
  if (at == std::string_view::npos || at + 10 >= content.size())
    return std::unexpected(os_error(EBADMSG));
  return content[at + 10] != '0';
}

// Changes made before the watch exists are not reported, so a caller has to read the populated
// state after this returns, or it could wait for an event that has already passed.
OsResult<OwnedFd> watch_events(const std::string& directory) {
  OwnedFd watch(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (!watch)
    return last_os_error();
  if (::inotify_add_watch(watch.get(), (directory + "/cgroup.events").c_str(), IN_MODIFY) < 0)
    return last_os_error();
  return watch;
}

// Needs a non-blocking descriptor, as watch_events makes: the loop ends when read fails because
// the queue is empty, where a blocking one would wait for the next event.
void drain_watch(int inotify_fd) {
  alignas(inotify_event) char buffer[4096];
  while (::read(inotify_fd, buffer, sizeof buffer) > 0) {
  }
}

// Works depth first and stops at the first child that cannot be removed, returning its error;
// siblings already removed stay removed. If the children cannot be listed, rmdir decides the
// outcome. The kernel's control files need no deleting, as rmdir on a cgroup ignores them.
OsStatus remove_group(const std::string& directory) {
  // A process of the command running as root may have made groups of its
  // own below; rmdir refuses a group with children, so they go first.
  if (auto children = child_group_names(directory)) {
    for (const std::string& name : *children) {
      if (auto removed = remove_group(directory + "/" + name); !removed) {
        return removed;
      }
    }
  }
  if (::rmdir(directory.c_str()) != 0 && errno != ENOENT)
    return last_os_error();
  return {};
}

OsResult<std::vector<std::string>> child_group_names(const std::string& directory) {
  DIR* folder = ::opendir(directory.c_str());
  if (folder == nullptr)
    return last_os_error();
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(folder)) {
    // The group's control files are listed beside its child groups, so only directories are taken.
    if (entry->d_type == DT_DIR && std::strcmp(entry->d_name, ".") != 0 &&
        std::strcmp(entry->d_name, "..") != 0) {
      names.emplace_back(entry->d_name);
    }
  }
  ::closedir(folder);
  return names;
}

// Signal 0 delivers nothing and only runs the checks; EPERM, for instance, means that the process
// exists but belongs to someone else. `pid` must be positive, since kill gives 0 and negative
// numbers other meanings. Ids are reused, so true does not prove that it is still the same
// process.
bool process_exists(int pid) {
  return ::kill(pid, 0) == 0 || errno != ESRCH;
}

int own_process_id() {
  return static_cast<int>(::getpid());
}

}  // namespace quillon::platform::cgroup
