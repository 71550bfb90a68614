#include "shell_resolution/shell_program.hpp"
#include "shell_resolution/shell_search.hpp"

namespace quillon {

ShellProgram resolve_shell() {
  // A function-local static is initialised exactly once, and concurrent
  // first callers wait for that one initialisation.
  static const ShellProgram resolved = [] {
    const ShellProbes probes = system_shell_probes();
#if defined(_WIN32)
    return search_windows_shell(probes);
#else
    return search_posix_shell(probes);
#endif
  }();
  return resolved;
}

}  // namespace quillon
