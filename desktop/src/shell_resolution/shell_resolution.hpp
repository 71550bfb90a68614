#pragma once

#include <string>

#include "shell_resolution/shell_probes.hpp"

namespace quillon {

// The shell that runs command strings, resolved once per process.
struct ShellProgram {
  std::string program;  // absolute path of the shell executable
  std::string flag;     // introduces a command string: "-c", or "/C" for the command interpreter
  bool is_cmd = false;  // the fallback command interpreter was chosen

  friend bool operator==(const ShellProgram&, const ShellProgram&) = default;
};

// The shell of this process: computed on the first call (which may block
// briefly while it searches), then the same copy for every caller. Changes to
// the environment or to installed programs take effect at the next start.
ShellProgram resolve_shell();

inline constexpr const char* kBashPathVariable = "VERDANE_BASH_PATH";

// The Windows search: the configured bash, the two Program Files Git
// installations, every Git on PATH that where.exe lists, then cmd.exe.
ShellProgram search_windows_shell(const ShellProbes& probes);

// The search on Linux and other POSIX systems: the configured bash, else
// /bin/bash, else /bin/sh, always with "-c".
ShellProgram search_posix_shell(const ShellProbes& probes);

}  // namespace quillon
