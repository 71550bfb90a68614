#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/result.hpp"

namespace quillon {

// The approved terminal operations as the page describes them. Other
// members of a message (its `type` among them) are ignored; member names
// are case-sensitive, and a field of the wrong type makes the message
// invalid.

// "pty_create"
struct AuthorizedPtyCreate {
  std::string session_id;
  std::string command;  // empty: an interactive shell
  std::optional<std::uint16_t> cols;
  std::optional<std::uint16_t> rows;
  std::optional<std::string> cwd;
  std::optional<std::map<std::string, std::string>> env;
};

// "pty_input"
struct AuthorizedPtyInput {
  std::string session_id;
  std::string data;
};

// "pty_resize"
struct AuthorizedPtyResize {
  std::string session_id;
  std::uint16_t cols = 0;
  std::uint16_t rows = 0;
};

// "pty_kill"
struct AuthorizedPtyKill {
  std::string session_id;
};

inline constexpr std::string_view kInvalidPtyCreate = "Invalid authorized PTY";
inline constexpr std::string_view kInvalidPtyInput = "Invalid authorized PTY input";
inline constexpr std::string_view kInvalidPtyResize = "Invalid authorized PTY resize";
inline constexpr std::string_view kInvalidPtyKill = "Invalid authorized PTY kill";

// Each fails with its command's invalid-message text. Unsigned 16-bit
// fields take the JSON integers 0 to 65535 only; optional fields may be
// absent or null.
Result<AuthorizedPtyCreate> decode_pty_create(const nlohmann::json& message);
Result<AuthorizedPtyInput> decode_pty_input(const nlohmann::json& message);
Result<AuthorizedPtyResize> decode_pty_resize(const nlohmann::json& message);
Result<AuthorizedPtyKill> decode_pty_kill(const nlohmann::json& message);

}  // namespace quillon
