/*
 * Turns a PreviousExit into its fixed text; a value outside the four enumerators falls past the
 * switch and gives "unknown".
 */
#include "lifecycle_diagnostics/previous_exit.hpp"

namespace quillon {

std::string_view previous_exit_name(PreviousExit exit) {
  switch (exit) {
    case PreviousExit::clean:
      return "clean";
    case PreviousExit::unclean:
      return "unclean";
    case PreviousExit::none:
      return "none";
    case PreviousExit::unknown:
      return "unknown";
  }
  return "unknown";
}

}  // namespace quillon
