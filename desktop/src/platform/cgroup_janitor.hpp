#pragma once

#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "platform/process_job_fd.hpp"

namespace quillon::platform::cgroup {

// Removes command groups once their last process has ended. A command that
// exits normally may leave background processes running in its group; the
// group cannot be removed until they end, which may be long after the
// command's owner is gone.
//
// Owns one thread, started when the first group that is still populated is
// handed over. The thread sleeps in poll() on an inotify descriptor that
// watches the pending groups' cgroup.events files, and on an eventfd by which
// the destructor stops it; the destructor joins it. Groups still populated
// then stay behind and are removed at the next start (see the backend's
// sweep of stale groups).
class CgroupJanitor {
 public:
  CgroupJanitor() = default;
  ~CgroupJanitor();
  CgroupJanitor(const CgroupJanitor&) = delete;
  CgroupJanitor& operator=(const CgroupJanitor&) = delete;

  // Removes the group now if it is empty, otherwise once it empties.
  void remove_when_empty(const std::string& directory);

  // How many groups are waiting to empty.
  std::size_t pending() const;

 private:
  bool start_locked();
  void run();
  // Removes every watched group that has emptied. Called with mutex_ held.
  void sweep_locked();

  mutable std::mutex mutex_;
  OwnedFd inotify_;                     // guarded by mutex_ until the thread exists
  OwnedFd stop_event_;                  // eventfd written by the destructor
  std::map<int, std::string> watched_;  // inotify watch → group directory; guarded by mutex_
  std::thread thread_;
};

}  // namespace quillon::platform::cgroup
