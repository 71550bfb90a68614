#include "platform/linux/process_job/fallback_backend.hpp"
#include "platform/linux/process_job/cgroup_tree.hpp"
#include "platform/linux/process_job/child_process.hpp"
#include "platform/linux/process_job/pidfd_leader.hpp"
#include "platform/linux/process_job/process_table.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <unordered_map>

#include "core/logging.hpp"

namespace quillon::process_job {
namespace {

bool is_leader(const ProcessRecord& process, const TreeIdentity& identity) {
  return process.pid == identity.leader_pid && process.start_time == identity.leader_start_time;
}

class Membership {
 public:
  Membership(const std::vector<ProcessRecord>& processes, const TreeIdentity& identity,
             const KnownProcesses& known, int own_pid)
      : identity_(identity), known_(known), own_pid_(own_pid) {
    for (const ProcessRecord& process : processes) {
      by_pid_.emplace(process.pid, &process);
    }
  }

  bool belongs(const ProcessRecord& start) {
    // Walks up the parent chain until a process whose answer is known, then
    // gives every process on the way the same answer.
    std::vector<const ProcessRecord*> chain;
    const ProcessRecord* process = &start;
    bool answer = false;
    for (;;) {
      if (auto cached = answers_.find(process->pid); cached != answers_.end()) {
        answer = cached->second;
        break;
      }
      chain.push_back(process);
      if (process->pid == own_pid_ || process->pid <= 1) {
        answer = false;
        break;
      }
      if (is_leader(*process, identity_) || in_leader_group(*process) ||
          known_.contains({process->pid, process->start_time})) {
        answer = true;
        break;
      }
      const auto parent = by_pid_.find(process->parent_pid);
      // The chain also ends at a parent under a reused pid and, should the
      // table ever show one, at a loop.
      if (parent == by_pid_.end() || parent->second->start_time > process->start_time ||
          chain.size() > by_pid_.size()) {
        answer = false;
        break;
      }
      process = parent->second;
    }
    for (const ProcessRecord* on_chain : chain) {
      answers_[on_chain->pid] = answer;
    }
    return answer;
  }

 private:
  // The group number stays taken while any process is in the group, so a
  // member of it is ours; a process that started before the leader cannot
  // be, whatever its group says.
  bool in_leader_group(const ProcessRecord& process) const {
    return process.process_group == identity_.process_group &&
           process.start_time >= identity_.leader_start_time;
  }

  const TreeIdentity& identity_;
  const KnownProcesses& known_;
  int own_pid_;
  std::unordered_map<int, const ProcessRecord*> by_pid_;
  std::unordered_map<int, bool> answers_;
};

}  // namespace

TreeScan scan_tree(const std::vector<ProcessRecord>& processes, const TreeIdentity& identity,
                   const KnownProcesses& known, int own_pid) {
  TreeScan scan;
  Membership membership(processes, identity, known, own_pid);
  for (const ProcessRecord& process : processes) {
    if (is_leader(process, identity)) {
      scan.leader_live = process.live;
      continue;
    }
    if (process.live && membership.belongs(process)) {
      scan.members.push_back(process);
    }
  }
  return scan;
}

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
      log::app().warn("Cannot list the processes of a command: {}", processes.error().message());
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
        log::app().debug("Cannot kill process {} of a command: {}", member.pid,
                         killed.error().message());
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

SpawnResult FallbackBackend::spawn_under_job(const CommandLine& command,
                                             const boost::asio::any_io_executor&) {
  collect_finished_leaders();
  SpawnResult result;
  platform::ChildSpec spec = child_spec(command, platform::current_environment());
  spec.new_process_group = true;
  spec.child_subreaper = true;
  auto child = platform::spawn_child(spec);
  if (!child) {
    result.error = spawn_error(child.error());
    return result;
  }
  // The leader is our uncollected child, so /proc shows it (a zombie at
  // worst) and its start time tells it apart from any later user of its pid.
  // Should the read fail all the same, start time 0 still finds the tree
  // through the leader's group; the leader is then killed with the others
  // instead of last.
  const auto leader = platform::fallback::read_process(child->pid);
  const TreeIdentity identity{
      .leader_pid = child->pid,
      .leader_start_time = leader ? leader->start_time : 0,
      .process_group = child->pid,
  };
  return controlled_spawn(std::make_unique<FallbackJob>(identity), std::move(*child));
}

}  // namespace quillon::process_job
