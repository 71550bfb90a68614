#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace quillon {

// Lowercase hexadecimal text of the bytes.
std::string to_lower_hex(std::span<const std::uint8_t> bytes);

// The value of one hex digit of either case, or nothing.
inline std::optional<std::uint8_t> hex_digit_value(char c) {
  if (c >= '0' && c <= '9')
    return static_cast<std::uint8_t>(c - '0');
  if (c >= 'a' && c <= 'f')
    return static_cast<std::uint8_t>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F')
    return static_cast<std::uint8_t>(c - 'A' + 10);
  return std::nullopt;
}

}  // namespace quillon
