#include "keep_awake/keep_awake_retry.hpp"

#include <algorithm>

namespace quillon {

std::chrono::seconds keep_awake_retry_delay(std::uint32_t attempts) {
  constexpr std::uint64_t kFirstDelaySeconds = 5;
  constexpr std::uint64_t kLongestDelaySeconds = 300;
  // The exponent stops at 16 so the shift stays far inside 64 bits; the cap
  // takes over long before. The attempt counter wraps after 2^32 refusals,
  // so 0 arrives here as a huge count, not as a first attempt.
  const std::uint32_t doublings = std::min<std::uint32_t>(attempts - 1U, 16U);
  const std::uint64_t seconds = std::min(kFirstDelaySeconds << doublings, kLongestDelaySeconds);
  return std::chrono::seconds(static_cast<std::chrono::seconds::rep>(seconds));
}

}  // namespace quillon
