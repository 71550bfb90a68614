#include "platform/linux/process_job/cgroup_janitor.hpp"

#include <sys/inotify.h>

#include <array>
#include <cstdint>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/logging.hpp"
#include "platform/async_descriptor.hpp"
#include "platform/linux/process_job/cgroup_tree.hpp"

namespace quillon::platform::cgroup {
namespace {

// Whether the group has no live process left; a group whose events cannot be
// read (it is gone, for example) counts as empty so that its removal is
// attempted and its watch dropped.
bool is_empty(const std::string& directory) {
  auto events = open_events(directory);
  if (!events)
    return true;
  auto populated = read_populated(events->get());
  return !populated || !*populated;
}

}  // namespace

void CgroupJanitor::remove_when_empty(const boost::asio::any_io_executor* executor,
                                      const std::string& directory) {
  if (remove_group(directory))
    return;
  std::lock_guard lock(mutex_);
  if (!inotify_)
    inotify_ = OwnedFd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  const int watch =
      inotify_
          ? ::inotify_add_watch(inotify_.get(), (directory + "/cgroup.events").c_str(), IN_MODIFY)
          : -1;
  if (watch < 0) {
    // The group vanished in between, or no watch can be made (the watch
    // limit is reached); the removal is tried once more and otherwise left
    // to the next start.
    if (!remove_group(directory))
      log::app().warn("Command group {} is left for removal at the next start", directory);
    return;
  }
  watched_[watch] = directory;
  // The last process may have ended between the first attempt and the watch.
  sweep_locked();
  if (executor != nullptr)
    start_watching_locked(*executor);
}

std::size_t CgroupJanitor::pending() const {
  std::lock_guard lock(mutex_);
  return watched_.size();
}

void CgroupJanitor::sweep_locked() {
  for (auto entry = watched_.begin(); entry != watched_.end();) {
    if (is_empty(entry->second)) {
      if (auto removed = remove_group(entry->second); !removed)
        log::app().warn("Could not remove command group {}: {}", entry->second,
                        removed.error().message());
      ::inotify_rm_watch(inotify_.get(), entry->first);
      entry = watched_.erase(entry);
    } else {
      ++entry;
    }
  }
}

CgroupJanitor::Watching::~Watching() {
  if (!janitor || !claimed)
    return;
  std::lock_guard lock(janitor->mutex_);
  janitor->watching_ = false;
}

void CgroupJanitor::watch_on(const boost::asio::any_io_executor& executor) {
  std::lock_guard lock(mutex_);
  start_watching_locked(executor);
}

void CgroupJanitor::start_watching_locked(const boost::asio::any_io_executor& executor) {
  if (watched_.empty() || watching_)
    return;
  watching_ = true;
  boost::asio::co_spawn(executor, watch_until_empty(executor, Watching{shared_from_this()}),
                        boost::asio::detached);
}

boost::asio::awaitable<void> CgroupJanitor::watch_until_empty(boost::asio::any_io_executor executor,
                                                              Watching watching) {
  // Reading the inotify descriptor both waits for and consumes the changes.
  AsyncDescriptor changes = AsyncDescriptor::watch(executor, inotify_.get());
  alignas(inotify_event) std::array<std::uint8_t, 4096> buffer;
  for (;;) {
    auto [error, bytes] =
        co_await changes.async_read_some(buffer, boost::asio::as_tuple(boost::asio::use_awaitable));
    std::lock_guard lock(mutex_);
    if (error && error != boost::asio::error::would_block) {
      // The groups left are removed at the next start.
      log::app().warn("Command group removal stopped: {}", error.message());
      watching_ = false;
      watching.claimed = false;
      co_return;
    }
    sweep_locked();
    if (watched_.empty()) {
      // Said in the same locked step that finds nothing left, so a group
      // handed over just after starts a new task.
      watching_ = false;
      watching.claimed = false;
      co_return;
    }
  }
}

}  // namespace quillon::platform::cgroup
