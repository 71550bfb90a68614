#pragma once

#include "shell_resolution/shell_probes.hpp"
#include "shell_resolution/shell_program.hpp"

namespace quillon {

inline constexpr const char* kBashPathVariable = "VERDANE_BASH_PATH";

// The Windows search: the configured bash, the two Program Files Git
// installations, every Git on PATH that where.exe lists, then cmd.exe.
ShellProgram search_windows_shell(const ShellProbes& probes);

// The search on Linux and other POSIX systems: the configured bash, else
// /bin/bash, else /bin/sh, always with "-c".
ShellProgram search_posix_shell(const ShellProbes& probes);

}  // namespace quillon
