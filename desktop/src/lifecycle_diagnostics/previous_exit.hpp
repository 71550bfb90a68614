#pragma once

#include <cstdint>
#include <string_view>

namespace quillon {

// How the previous run ended, as the receipt it left tells it.
enum class PreviousExit : std::uint8_t {
  clean,    // its receipt says it exited cleanly
  unclean,  // its receipt says it was still running: crash, kill or power loss
  none,     // no receipt: the first run, or the receipt was removed
  unknown,  // a receipt that could not be examined or was unusable
};

// "clean", "unclean", "none" or "unknown".
std::string_view previous_exit_name(PreviousExit exit);

}  // namespace quillon
