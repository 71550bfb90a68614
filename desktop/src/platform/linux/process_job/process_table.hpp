#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/os_error.hpp"

// The process-table operations of the fallback process-tree control, used
// where no cgroup is available to hold a command's processes.
namespace quillon::platform::fallback {

// One process as /proc shows it.
struct ProcessRecord {
  int pid = 0;
  int parent_pid = 0;
  int process_group = 0;
  bool live = false;             // not a zombie (exited, waiting to be collected)
  std::uint64_t start_time = 0;  // clock ticks after boot; tells a reused pid apart
};

// Reads one /proc/<pid>/stat line. The command name is in parentheses and
// may itself contain spaces and parentheses.
std::optional<ProcessRecord> parse_process_stat(std::string_view stat);

// Every process of the system that /proc lets us see. A process that ends
// while it is read is left out; one that could not be read for another
// reason (no descriptor free, say) fails the whole listing, since a listing
// with a hole in it could show a live tree as gone.
OsResult<std::vector<ProcessRecord>> list_processes();

// One process, when it still exists.
std::optional<ProcessRecord> read_process(int pid);

// Kills the process (SIGKILL) when it is still the one the record describes:
// a process that started at another time under a reused pid is left alone.
// A process that has already gone counts as success.
OsStatus kill_process(const ProcessRecord& process);

// Halts every process of the group (SIGSTOP): none of them runs an
// instruction until it is killed or continued. An empty group counts as
// success.
OsStatus halt_process_group(int process_group);

}  // namespace quillon::platform::fallback
