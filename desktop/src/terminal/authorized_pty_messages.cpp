/*
 * Turns an approved JSON message into a typed terminal request, or into one fixed error text per
 * operation. Four decoders share small field readers that report a bad field by returning false.
 * The decoders chain these with ||, so reading stops at the first bad field and the half-filled
 * struct is dropped. Types and number ranges are checked here, not meaning: an empty session id or
 * a size of 0 decodes.
 */
#include "terminal/authorized_pty_messages.hpp"

#include <limits>

namespace quillon {
namespace {

// The pointer refers into `message` and is valid while that object lives unchanged. Null means the
// key is absent; a JSON null value gives a pointer to it.
const nlohmann::json* member(const nlohmann::json& message, const char* key) {
  auto found = message.find(key);
  return found == message.end() ? nullptr : &*found;
}

bool required_text(const nlohmann::json& message, const char* key, std::string& out) {
  const nlohmann::json* found = member(message, key);
  if (found == nullptr || !found->is_string())
    return false;
  out = found->get<std::string>();
  return true;
}

// True means the field is acceptable, not that it is present: absent or null leaves `out` as it
// was, which is empty for a fresh request.
bool optional_text(const nlohmann::json& message, const char* key,
                   std::optional<std::string>& out) {
  const nlohmann::json* found = member(message, key);
  if (found == nullptr || found->is_null())
    return true;
  if (!found->is_string())
    return false;
  out = found->get<std::string>();
  return true;
}

// A JSON integer from 0 to 65535; floating-point numbers (1.0 included),
// negative and larger numbers and other types are refused.
std::optional<std::uint16_t> as_u16(const nlohmann::json& value) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint16_t>::max();
  // This test comes first because is_number_integer() is also true for unsigned values. Parsed
  // text such as 80 is stored unsigned; -1, or an int set from code, takes the signed branch.
  // 65535 passes, while 65536 falls through to nullopt.
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    if (number <= kMax)
      return static_cast<std::uint16_t>(number);
  } else if (value.is_number_integer()) {
    const auto number = value.get<std::int64_t>();
    if (number >= 0 && static_cast<std::uint64_t>(number) <= kMax)
      return static_cast<std::uint16_t>(number);
  }
  return std::nullopt;
}

bool required_u16(const nlohmann::json& message, const char* key, std::uint16_t& out) {
  const nlohmann::json* found = member(message, key);
  if (found == nullptr)
    return false;
  auto number = as_u16(*found);
  if (!number)
    return false;
  out = *number;
  return true;
}

bool optional_u16(const nlohmann::json& message, const char* key,
                  std::optional<std::uint16_t>& out) {
  const nlohmann::json* found = member(message, key);
  if (found == nullptr || found->is_null())
    return true;
  // A refused number leaves `out` empty, so its state doubles as the result: 120 gives true, 70000
  // or "80" gives false.
  out = as_u16(*found);
  return out.has_value();
}

bool optional_env(const nlohmann::json& message,
                  std::optional<std::map<std::string, std::string>>& out) {
  const nlohmann::json* found = member(message, "env");
  if (found == nullptr || found->is_null())
    return true;
  if (!found->is_object())
    return false;
  // Filled aside so that a non-string value midway leaves `out` untouched. An empty object yields
  // a present but empty map, distinct from no `env`.
  std::map<std::string, std::string> entries;
  for (const auto& [name, value] : found->items()) {
    if (!value.is_string())
      return false;
    entries.insert_or_assign(name, value.get<std::string>());
  }
  out = std::move(entries);
  return true;
}

}  // namespace

Result<AuthorizedPtyCreate> decode_pty_create(const nlohmann::json& message) {
  AuthorizedPtyCreate decoded;
  // The object check runs before the field readers, so an array or a string is refused here with
  // the same text as a bad field.
  if (!message.is_object() || !required_text(message, "sessionId", decoded.session_id) ||
      !required_text(message, "command", decoded.command) ||
      !optional_u16(message, "cols", decoded.cols) ||
      !optional_u16(message, "rows", decoded.rows) || !optional_text(message, "cwd", decoded.cwd) ||
      !optional_env(message, decoded.env)) {
    return fail(std::string(kInvalidPtyCreate));
  }
  return decoded;
}

Result<AuthorizedPtyInput> decode_pty_input(const nlohmann::json& message) {
  AuthorizedPtyInput decoded;
  if (!message.is_object() || !required_text(message, "sessionId", decoded.session_id) ||
      !required_text(message, "data", decoded.data)) {
    return fail(std::string(kInvalidPtyInput));
  }
  return decoded;
}

Result<AuthorizedPtyResize> decode_pty_resize(const nlohmann::json& message) {
  AuthorizedPtyResize decoded;
  // Unlike in create, both sizes are required, so a null or absent one is refused.
  if (!message.is_object() || !required_text(message, "sessionId", decoded.session_id) ||
      !required_u16(message, "cols", decoded.cols) ||
      !required_u16(message, "rows", decoded.rows)) {
    return fail(std::string(kInvalidPtyResize));
  }
  return decoded;
}

Result<AuthorizedPtyKill> decode_pty_kill(const nlohmann::json& message) {
  AuthorizedPtyKill decoded;
  if (!message.is_object() || !required_text(message, "sessionId", decoded.session_id))
    return fail(std::string(kInvalidPtyKill));
  return decoded;
}

}  // namespace quillon
