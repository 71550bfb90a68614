/*
 * Converts between a channel id and the prefixed text that stands for it in command arguments.
 */
#include "shell/channel_reference.hpp"

#include <charconv>

namespace quillon {

std::optional<std::uint32_t> parse_channel_reference(std::string_view text) {
  if (!text.starts_with(kChannelPrefix))
    return std::nullopt;
  std::string_view digits = text.substr(kChannelPrefix.size());
  // Ten digits are enough for 4294967295, the largest id; 4294967296 has ten as well, and
  // from_chars refuses it as out of range.
  if (digits.empty() || digits.size() > 10)
    return std::nullopt;
  for (char c : digits) {
    if (c < '0' || c > '9')
      return std::nullopt;
  }
  std::uint32_t id = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
  if (error != std::errc() || end != digits.data() + digits.size())
    return std::nullopt;
  return id;
}

std::string channel_reference(std::uint32_t id) {
  return std::string(kChannelPrefix) + std::to_string(id);
}

}  // namespace quillon
