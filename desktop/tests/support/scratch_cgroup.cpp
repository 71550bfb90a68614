/*
 * Makes a cgroup below the calling process's own group and takes it down again with everything
 * inside. Either directory_ is set or why_ holds the reason it is not, and without a directory the
 * other members do nothing.
 */
#include "scratch_cgroup.hpp"

#include <unistd.h>

#include <chrono>
#include <thread>

#include "core/uuid.hpp"
#include "platform/linux/process_job/cgroup_tree.hpp"

namespace quillon::testing {
namespace {

namespace cgroup = platform::cgroup;

// Whether the group has no process left in or below it (or cannot be read
// any more).
bool emptied(const std::string& directory) {
  auto events = cgroup::open_events(directory);
  if (!events)
    return true;
  auto populated = cgroup::read_populated(events->get());
  return !populated || !*populated;
}

}  // namespace

ScratchCgroup::ScratchCgroup(std::string_view prefix) {
  auto own = cgroup::find_own_group();
  if (!own) {
    why_ = own.error();
    return;
  }
  // The pid keeps concurrent programs apart, and the eight UUID characters keep apart several
  // objects in one program.
  const std::string directory = own->directory + "/" + std::string(prefix) + "-" +
                                std::to_string(::getpid()) + "-" +
                                Uuid::new_v4().simple().substr(0, 8);
  auto made = cgroup::make_group(directory);
  if (!made) {
    why_ = "cannot create " + directory + ": " + made.error().message();
    return;
  }
  // Set only after the group exists, so the destructor never touches a group that was not made
  // here.
  directory_ = directory;
}

ScratchCgroup::~ScratchCgroup() {
  if (!directory_)
    return;
  // cgroup.kill of the group reaches every group below it.
  if (cgroup::has_kill_file(*directory_))
    static_cast<void>(cgroup::kill_group(*directory_));
  // Killed processes take a moment to leave, and the kernel refuses to remove a populated group.
  // Polls every 5 ms for at most 10 seconds.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!emptied(*directory_) && std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  static_cast<void>(cgroup::remove_group(*directory_));
}

std::vector<std::string> ScratchCgroup::child_groups() const {
  if (!directory_)
    return {};
  auto names = cgroup::child_group_names(*directory_);
  return names ? *names : std::vector<std::string>{};
}

}  // namespace quillon::testing
