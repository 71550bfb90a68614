#include <errno.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cstdint>
#include <system_error>
#include <vector>

#include "core/logging.hpp"
#include "platform/cgroup_janitor.hpp"
#include "platform/cgroup_tree.hpp"
#include "platform/linux/os_error_linux.hpp"

namespace quillon::platform::cgroup {
namespace {

// Whether the group has no live process left; a group whose events cannot be
// read (it is gone, for example) counts as empty so that its removal is
// attempted and its watch dropped.
bool is_empty(const std::string& directory) {
  auto events = open_events(directory);
  if (!events) {
    return true;
  }
  auto populated = read_populated(events->get());
  return !populated || !*populated;
}

}  // namespace

CgroupJanitor::~CgroupJanitor() {
  if (thread_.joinable()) {
    const std::uint64_t one = 1;
    ssize_t written = -1;
    do {
      written = ::write(stop_event_.get(), &one, sizeof one);
    } while (written < 0 && errno == EINTR);
    thread_.join();
  }
}

bool CgroupJanitor::start_locked() {
  if (thread_.joinable()) {
    return true;
  }
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (watch < 0) {
    return false;
  }
  inotify_ = OwnedFd(watch);
  const int stop = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (stop < 0) {
    inotify_ = OwnedFd();
    return false;
  }
  stop_event_ = OwnedFd(stop);
  thread_ = std::thread([this] { run(); });
  return true;
}

void CgroupJanitor::remove_when_empty(const std::string& directory) {
  if (remove_group(directory)) {
    return;
  }
  std::lock_guard lock(mutex_);
  if (!start_locked()) {
    log::app().warn("Command group {} is left for removal at the next start", directory);
    return;
  }
  const int watch =
      ::inotify_add_watch(inotify_.get(), (directory + "/cgroup.events").c_str(), IN_MODIFY);
  if (watch < 0) {
    // The group vanished in between, or the watch limit is reached; the
    // removal is tried once more and otherwise left to the next start.
    static_cast<void>(remove_group(directory));
    return;
  }
  watched_[watch] = directory;
  // The last process may have ended between the first attempt and the watch.
  sweep_locked();
}

std::size_t CgroupJanitor::pending() const {
  std::lock_guard lock(mutex_);
  return watched_.size();
}

void CgroupJanitor::sweep_locked() {
  for (auto entry = watched_.begin(); entry != watched_.end();) {
    if (is_empty(entry->second)) {
      if (auto removed = remove_group(entry->second); !removed) {
        log::app().warn("Could not remove command group {}: {}", entry->second, removed.error());
      }
      ::inotify_rm_watch(inotify_.get(), entry->first);
      entry = watched_.erase(entry);
    } else {
      ++entry;
    }
  }
}

void CgroupJanitor::run() {
  for (;;) {
    pollfd waits[2] = {{inotify_.get(), POLLIN, 0}, {stop_event_.get(), POLLIN, 0}};
    if (::poll(waits, 2, -1) < 0) {
      if (errno == EINTR) {
        continue;
      }
      log::app().warn("Command group removal stopped: {}", os_error_text(errno));
      return;
    }
    if (waits[1].revents != 0) {
      return;
    }
    drain_watch(inotify_.get());
    std::lock_guard lock(mutex_);
    sweep_locked();
  }
}

}  // namespace quillon::platform::cgroup
