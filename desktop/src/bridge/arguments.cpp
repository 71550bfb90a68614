/*
 * Turns the JSON arguments of a page's call into typed values, or into an error string that names
 * the key and command. The single-key decoders look up their key, report an absent one through
 * missing_key and a wrong type through invalid, with the reason worded by invalid_type_reason. The
 * optional decoders settle absence and null themselves and leave everything else to the required
 * ones. Values are read in place from the invocation, except the message, which is moved out of
 * it.
 */
#include "bridge/arguments.hpp"

#include <fmt/format.h>

#include "shell/output_channel.hpp"

namespace quillon {

std::string invalid_type_reason(const nlohmann::json& value, std::string_view expected) {
  std::string found;
  switch (value.type()) {
    case nlohmann::json::value_t::null:
      found = "null";
      break;
    case nlohmann::json::value_t::boolean:
      found = fmt::format("boolean `{}`", value.get<bool>());
      break;
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
      found = fmt::format("integer `{}`", value.dump());
      break;
    case nlohmann::json::value_t::number_float:
      found = fmt::format("floating point `{}`", value.dump());
      break;
    case nlohmann::json::value_t::string:
      // dump() adds the quotes and escapes. With its default handler it throws on invalid UTF-8;
      // the replace handler substitutes U+FFFD, so building the error text cannot fail on such a
      // string.
      found = fmt::format("string {}",
                          value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
      break;
    case nlohmann::json::value_t::array:
      found = "sequence";
      break;
    case nlohmann::json::value_t::object:
      found = "map";
      break;
    default:
      found = "value";
      break;
  }
  return fmt::format("invalid type: {}, expected {}", found, expected);
}

nlohmann::json state_not_managed(std::string_view parameter, std::string_view command) {
  return fmt::format("state `{}` is not managed for command `{}`", parameter, command);
}

// The pointer refers into the call's arguments and holds only while they are unchanged. A key
// present with null gives a pointer to a null value, not nullptr, so text() then reports "invalid
// type: null, expected a string" rather than a missing key.
const nlohmann::json* ArgumentReader::find(std::string_view key) const {
  auto found = call_.args.find(key);
  return found == call_.args.end() ? nullptr : &*found;
}

nlohmann::json ArgumentReader::missing_key(std::string_view key) const {
  return fmt::format("command {} missing required key {}", call_.name, key);
}

nlohmann::json ArgumentReader::invalid(std::string_view key, std::string_view reason) const {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, call_.name, reason);
}

ArgumentReader::Decoded<std::string> ArgumentReader::text(std::string_view key) const {
  const nlohmann::json* value = find(key);
  if (value == nullptr)
    return std::unexpected(missing_key(key));
  if (!value->is_string())
    return std::unexpected(invalid(key, invalid_type_reason(*value, "a string")));
  return value->get<std::string>();
}

// Nothing is coerced: the number 1 is refused with "invalid type: integer `1`, expected a
// boolean".
ArgumentReader::Decoded<bool> ArgumentReader::boolean(std::string_view key) const {
  const nlohmann::json* value = find(key);
  if (value == nullptr)
    return std::unexpected(missing_key(key));
  if (!value->is_boolean()) {
    return std::unexpected(invalid(key, invalid_type_reason(*value, "a boolean")));
  }
  return value->get<bool>();
}

ArgumentReader::Decoded<ApprovalArguments> ArgumentReader::approval() const {
  // Decoded first, so when both arguments are bad only this one is reported, and the message has
  // not yet been moved out of the call.
  auto authorization_id = text("authorizationId");
  if (!authorization_id)
    return std::unexpected(authorization_id.error());
  auto operation = message("message");
  if (!operation)
    return std::unexpected(operation.error());
  return ApprovalArguments{std::move(*authorization_id), std::move(*operation)};
}

// Call this once per key: the key stays in the arguments after the move but holds null, so a
// second call would succeed with null.
ArgumentReader::Decoded<nlohmann::json> ArgumentReader::message(std::string_view key) const {
  auto found = call_.args.find(key);
  if (found == call_.args.end())
    return std::unexpected(missing_key(key));
  // The message's own checks (an object, its type) belong to authorization,
  // which reports them in its own words; any JSON value decodes here. It is
  // moved out rather than copied: a message may be large, and nothing reads
  // it from the arguments again.
  return std::move(*found);
}

ArgumentReader::Decoded<OutputChannel> ArgumentReader::channel(std::string_view key) const {
  const nlohmann::json* value = find(key);
  if (value == nullptr)
    return std::unexpected(missing_key(key));
  if (!value->is_string()) {
    return std::unexpected(invalid(key, invalid_type_reason(*value, "a channel reference")));
  }
  std::optional<std::uint32_t> id = parse_channel_reference(value->get_ref<const std::string&>());
  if (!id) {
    return std::unexpected(
        invalid(key, fmt::format("invalid channel reference {}", value->dump())));
  }
  // Only a channel that the calling page created (and has not closed) can
  // carry messages; any other reference would send them nowhere.
  if (!call_.queue->is_channel_open(call_.document, *id)) {
    return std::unexpected(
        invalid(key, fmt::format("channel {} was not created by this page", *id)));
  }
  // Bound to the document that made the call, the same one the open check used.
  return OutputChannel(call_.queue, call_.document, *id);
}

ArgumentReader::Decoded<std::optional<OutputChannel>> ArgumentReader::optional_channel(
    std::string_view key) const {
  const nlohmann::json* value = find(key);
  if (value == nullptr || value->is_null())
    return std::optional<OutputChannel>();
  // Looks the key up again, so a bad reference gets the same error text as for a required channel.
  auto decoded = channel(key);
  if (!decoded)
    return std::unexpected(decoded.error());
  return std::optional<OutputChannel>(*decoded);
}

// An empty result means absent or null and stays distinct from an explicit false; a value of
// another type is still an error.
ArgumentReader::Decoded<std::optional<bool>> ArgumentReader::optional_boolean(
    std::string_view key) const {
  const nlohmann::json* value = find(key);
  if (value == nullptr || value->is_null())
    return std::optional<bool>();
  auto decoded = boolean(key);
  if (!decoded)
    return std::unexpected(decoded.error());
  return std::optional<bool>(*decoded);
}

}  // namespace quillon
