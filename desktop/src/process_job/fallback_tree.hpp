#pragma once

#include <cstdint>
#include <set>
#include <utility>
#include <vector>

#include "platform/fallback_process_scan.hpp"

namespace quillon::process_job {

using platform::fallback::ProcessRecord;

// What identifies one command's processes without a cgroup.
struct TreeIdentity {
  int leader_pid = 0;
  std::uint64_t leader_start_time = 0;
  int process_group = 0;  // the leader's own group: its pid
};

// A process seen earlier as part of the tree, by pid and start time.
using KnownProcesses = std::set<std::pair<int, std::uint64_t>>;

// The command's processes in one snapshot of the process table.
struct TreeScan {
  std::vector<ProcessRecord> members;  // live processes of the tree, the leader excepted
  bool leader_live = false;            // the leader itself exists and is not a zombie
};

// A process belongs to the tree when it is the leader, is in the leader's
// process group, was seen in the tree before, or has a parent that belongs
// to the tree. A parent that started after its supposed child is another
// process under a reused pid and links nothing. `own_pid` (the application)
// and pid 1 never belong.
TreeScan scan_tree(const std::vector<ProcessRecord>& processes, const TreeIdentity& identity,
                   const KnownProcesses& known, int own_pid);

}  // namespace quillon::process_job
