#pragma once

#include <chrono>
#include <cstdint>

namespace quillon {

// How long the worker waits before asking again after `attempts` refusals in
// a row (attempts >= 1): 5 seconds, doubling each time, at most 300 seconds.
std::chrono::seconds keep_awake_retry_delay(std::uint32_t attempts);

}  // namespace quillon
