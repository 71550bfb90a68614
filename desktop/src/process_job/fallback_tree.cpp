#include "process_job/fallback_tree.hpp"

#include <unordered_map>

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

}  // namespace quillon::process_job
