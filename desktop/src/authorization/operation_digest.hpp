#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/result.hpp"

namespace quillon::authorization {

// SHA-256 of the bytes, as 64 lower-case hexadecimal digits.
Result<std::string> sha256_hex(std::string_view bytes);

// The operation digest: SHA-256 of the canonical form of the authorized
// message, as 64 lower-case hexadecimal digits. Fails with "Invalid Desktop
// operation" when the canonical form cannot be written or hashed.
Result<std::string> operation_digest(const nlohmann::json& authorized_message);

}  // namespace quillon::authorization
