#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace quillon {

// Decodes standard base64 strictly: the RFC 4648 alphabet with "+" and "/",
// "=" padding to a multiple of four characters, no white space or line
// breaks, and zero bits after the last encoded byte. The error text is
// "invalid base64"; callers replace it with their own.
Result<std::vector<std::uint8_t>> decode_base64_strict(std::string_view text);

// Standard base64 with padding.
std::string encode_base64(std::span<const std::uint8_t> bytes);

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
