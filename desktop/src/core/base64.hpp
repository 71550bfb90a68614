#pragma once

#include <cstdint>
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

}  // namespace quillon
