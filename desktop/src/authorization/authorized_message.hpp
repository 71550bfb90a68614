#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/result.hpp"

namespace quillon::authorization {

// Turns the `message` argument of a machine-operation command into the
// authorized message: the same object without the members `authorizationId`
// and `operationChannel` (either may be absent). That object is both what is
// hashed and what runs once approved. A message that is not a JSON object
// fails with "Invalid Desktop operation".
Result<nlohmann::json> authorized_message_from(nlohmann::json message);

// The operation digest: SHA-256 of the canonical form of the authorized
// message, as 64 lower-case hexadecimal digits. Fails with "Invalid Desktop
// operation" when the canonical form cannot be written or hashed.
Result<std::string> operation_digest(const nlohmann::json& authorized_message);

// SHA-256 of the bytes, as 64 lower-case hexadecimal digits.
Result<std::string> sha256_hex(std::string_view bytes);

// The operation types each machine-operation command accepts.
inline constexpr std::array<std::string_view, 1> kStreamCommandTypes{"command"};
inline constexpr std::array<std::string_view, 1> kPtyCreateTypes{"pty_create"};
inline constexpr std::array<std::string_view, 1> kPtyInputTypes{"pty_input"};
inline constexpr std::array<std::string_view, 1> kPtyResizeTypes{"pty_resize"};
inline constexpr std::array<std::string_view, 1> kPtyKillTypes{"pty_kill"};
inline constexpr std::array<std::string_view, 6> kFileRequestTypes{
    "file_stat", "file_read", "file_write", "file_append", "file_remove", "file_list"};

// Returns the `type` of an authorized message when it is a string equal (case
// included) to one of the allowed types. A missing or non-string `type` fails
// with "Desktop operation type is missing", any other string with "Desktop
// operation type is not allowed here". Called only after the server approved
// the operation, so a refused authorization is reported before a type error.
Result<std::string> require_operation_type(const nlohmann::json& authorized_message,
                                           std::span<const std::string_view> allowed);

}  // namespace quillon::authorization
