#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "platform/owned_fd.hpp"

namespace quillon::platform::cgroup {

// Removes command groups once their last process has ended. A command that
// exits normally may leave background processes running in its group; the
// group cannot be removed until they end, which may be long after the
// command's owner is gone.
//
// Owns no thread: one inotify descriptor watches the pending groups'
// cgroup.events files, and a task on the async runtime reads it while any
// group is pending, started on the executor of the job that handed the group
// over and ended when nothing is left to watch. When the runtime stops first,
// the task goes with it; groups still populated then stay behind and are
// removed at the next start (see the backend's sweep of stale groups).
class CgroupJanitor : public std::enable_shared_from_this<CgroupJanitor> {
 public:
  CgroupJanitor() = default;
  CgroupJanitor(const CgroupJanitor&) = delete;
  CgroupJanitor& operator=(const CgroupJanitor&) = delete;

  // Removes the group now if it is empty, otherwise once it empties, waiting
  // on `executor`; without an executor the group waits for the next
  // watch_on or remove_when_empty that brings one.
  void remove_when_empty(const boost::asio::any_io_executor* executor,
                         const std::string& directory);

  // Starts waiting on `executor` for groups handed over without one (see
  // CgroupBackend::open), when no task waits yet.
  void watch_on(const boost::asio::any_io_executor& executor);

  // How many groups are waiting to empty.
  std::size_t pending() const;

 private:
  // The waiting task's claim on watching_: given up when the task finds
  // nothing left to watch, or, when the runtime drops the task (started or
  // not), by the destructor. It also keeps the janitor, and with it the
  // inotify descriptor, alive until the task's frame is gone: the task's
  // watch of the descriptor is released before its parameters are.
  struct Watching {
    std::shared_ptr<CgroupJanitor> janitor;
    bool claimed = true;
    Watching(std::shared_ptr<CgroupJanitor> owner) : janitor(std::move(owner)) {}
    Watching(Watching&&) = default;
    Watching& operator=(Watching&&) = delete;
    ~Watching();
  };
  void start_watching_locked(const boost::asio::any_io_executor& executor);
  boost::asio::awaitable<void> watch_until_empty(boost::asio::any_io_executor executor,
                                                 Watching watching);
  // Removes every watched group that has emptied. Called with mutex_ held.
  void sweep_locked();

  mutable std::mutex mutex_;
  OwnedFd inotify_;                     // made at the first pending group
  std::map<int, std::string> watched_;  // inotify watch → group directory
  bool watching_ = false;               // a task reads inotify_
};

}  // namespace quillon::platform::cgroup
