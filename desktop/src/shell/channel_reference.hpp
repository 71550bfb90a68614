#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillon {

// How a page-created output channel travels inside command arguments: this
// prefix followed by the channel's decimal 32-bit id.
inline constexpr std::string_view kChannelPrefix = "__QUILLON_CHANNEL__:";

// The channel id of a reference text, or nothing when the text is not
// exactly the prefix followed by decimal digits of a 32-bit value.
std::optional<std::uint32_t> parse_channel_reference(std::string_view text);

std::string channel_reference(std::uint32_t id);

}  // namespace quillon
