#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "shell_resolution/shell_resolution.hpp"

namespace quillon::bench {

// How a command run without the application ended.
struct RawRun {
  bool exited_zero = false;
  std::uint64_t stdout_bytes = 0;
  // When the first byte of standard output was read.
  std::optional<std::chrono::steady_clock::time_point> first_byte;
};

// The baseline of the streamed-command benchmarks: the shell the
// application uses runs the command text, started by posix_spawn with its
// standard output on a pipe, and the pipe is read in blocking reads of 4096
// bytes until end of file; the shell is then waited for. No process-tree
// control, no decoding, no events.
RawRun run_raw(const ShellProgram& shell, const std::string& command);

}  // namespace quillon::bench
