#pragma once

#include <string>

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

}  // namespace quillon
