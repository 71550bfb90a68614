#include "process_job/fallback_job.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/logging.hpp"
#include "platform/cgroup_tree.hpp"
#include "platform/fallback_process_scan.hpp"

namespace quillon::process_job {
namespace {

using Clock = std::chrono::steady_clock;
namespace fallback = platform::fallback;

// The pause between walks: short after a walk that killed something new (a
// forking tree is caught up with quickly), longer while killed processes are
// still on their way out.
constexpr std::chrono::milliseconds kAfterNewKills{1};
constexpr std::chrono::milliseconds kWhileDying{10};

ProcessRecord leader_record(const TreeIdentity& identity) {
  return ProcessRecord{.pid = identity.leader_pid, .start_time = identity.leader_start_time};
}

}  // namespace

FallbackJob::FallbackJob(TreeIdentity identity) : identity_(identity) {}

boost::asio::awaitable<bool> FallbackJob::terminate_and_confirm(
    boost::asio::any_io_executor executor, std::chrono::milliseconds deadline) {
  const Clock::time_point deadline_at = Clock::now() + deadline;
  const int own_pid = platform::cgroup::own_process_id();
  boost::asio::steady_timer timer(executor);
  bool group_halted = false;
  bool leader_killed = false;

  for (;;) {
    auto processes = fallback::list_processes();
    if (!processes) {
      // Without a complete view of the tree nothing can be confirmed; the
      // walk tries again until its deadline, and reports the stop
      // unconfirmed if the view never returns.
      log::app().warn("Cannot list the processes of a command: {}", processes.error());
    }
    TreeScan scan = processes ? scan_tree(*processes, identity_, known_, own_pid) : TreeScan{};
    const bool complete = processes.has_value();
    if (scan.leader_live && !group_halted) {
      // While the leader lives its pid holds the group number, so the group
      // is ours: halt all of it at once, the leader included, so that no
      // member starts anything new while the walk catches up.
      static_cast<void>(fallback::halt_process_group(identity_.process_group));
      group_halted = true;
      continue;
    }
    bool killed_new = false;
    for (const ProcessRecord& member : scan.members) {
      killed_new |= known_.insert({member.pid, member.start_time}).second;
      if (auto killed = fallback::kill_process(member); !killed) {
        log::app().debug("Cannot kill process {} of a command: {}", member.pid, killed.error());
      }
    }
    if (complete && scan.members.empty()) {
      if (!scan.leader_live) {
        co_return true;
      }
      // The leader goes last: as long as it lives, orphans of the tree are
      // handed to it and stay visible below it.
      if (!leader_killed) {
        static_cast<void>(fallback::kill_process(leader_record(identity_)));
        leader_killed = true;
        killed_new = true;
      }
    }
    const Clock::time_point now = Clock::now();
    bool gave_up = now >= deadline_at;
    if (!gave_up) {
      timer.expires_at(std::min(deadline_at, now + (killed_new ? kAfterNewKills : kWhileDying)));
      auto [error] = co_await timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
      gave_up = error == boost::asio::error::operation_aborted;
    }
    if (gave_up) {
      // Whatever could not be ended, the leader is not left halted.
      static_cast<void>(fallback::kill_process(leader_record(identity_)));
      co_return false;
    }
  }
}

}  // namespace quillon::process_job
