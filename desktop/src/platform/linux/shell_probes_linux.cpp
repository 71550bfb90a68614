/*
 * Fills a table of stateless callbacks that read the process environment, test paths with stat and
 * decline to run programs.
 */
#include <cstdlib>
#include <system_error>

#include <sys/stat.h>

#include "core/utf8.hpp"
#include "shell_resolution/shell_probes.hpp"

namespace quillon {

ShellProbes system_shell_probes() {
  ShellProbes probes;
  probes.environment = [](std::string_view name) -> std::optional<std::string> {
    // getenv needs a terminating zero, which a string_view does not promise, hence the copy.
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr || !is_valid_utf8(value))
      return std::nullopt;
    return std::string(value);
  };
  probes.exists = [](const std::string& path) {
    struct stat info {};
    // stat follows symbolic links, so a dangling link counts as absent, while a directory counts
    // as present.
    return ::stat(path.c_str(), &info) == 0;
  };
  // Linux never searches with a helper program.
  probes.run = [](const std::string&, const std::vector<std::string>&) {
    return std::optional<CapturedRun>();
  };
  return probes;
}

}  // namespace quillon
