#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillon {

// What a finished helper program left behind.
struct CapturedRun {
  int exit_code = 0;
  std::string standard_output;  // raw bytes
};

// The outside world as shell resolution sees it. The search itself is plain
// logic over these probes, so every branch can be driven by a scripted set.
struct ShellProbes {
  // The value of an environment variable; nothing when it is unset or not
  // valid Unicode.
  std::function<std::optional<std::string>(std::string_view name)> environment;
  // Whether any file-system entry (file or folder) exists at the path.
  std::function<bool(const std::string& path)> exists;
  // Runs a program without a console window and captures its standard
  // output; nothing when it could not be started. On Windows the program
  // starts with the creation flag CREATE_NO_WINDOW (0x08000000).
  std::function<std::optional<CapturedRun>(const std::string& program,
                                           const std::vector<std::string>& arguments)>
      run;
};

// The probes of the machine the program runs on.
ShellProbes system_shell_probes();

}  // namespace quillon
