#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "bridge/command.hpp"
#include "shell/output_channel.hpp"

namespace quillon {

// The two arguments every operation the server approves arrives with.
struct ApprovalArguments {
  std::string authorization_id;  // `authorizationId`
  nlohmann::json message;        // `message`: the operation, moved out
};

// Decodes a command's arguments one key at a time, in the command's order.
// Every failure is the page-facing error value naming the key and command.
class ArgumentReader {
 public:
  explicit ArgumentReader(CommandInvocation& call) : call_(call) {}

  template <typename T>
  using Decoded = std::expected<T, nlohmann::json>;

  Decoded<std::string> text(std::string_view key) const;
  Decoded<bool> boolean(std::string_view key) const;
  // A JSON object describing an operation, moved out of the arguments.
  Decoded<nlohmann::json> message(std::string_view key) const;
  // `authorizationId`, then `message`.
  Decoded<ApprovalArguments> approval() const;
  // A reference to a channel that the calling page created and still holds.
  Decoded<OutputChannel> channel(std::string_view key) const;
  // Optional arguments may be absent or null.
  Decoded<std::optional<OutputChannel>> optional_channel(std::string_view key) const;
  Decoded<std::optional<bool>> optional_boolean(std::string_view key) const;

  // "command {} missing required key {}"
  nlohmann::json missing_key(std::string_view key) const;
  // "invalid args `{}` for command `{}`: {}"
  nlohmann::json invalid(std::string_view key, std::string_view reason) const;

 private:
  const nlohmann::json* find(std::string_view key) const;
  CommandInvocation& call_;
};

// The refusal of a command whose managed-state parameter `parameter` has no
// registered object.
nlohmann::json state_not_managed(std::string_view parameter, std::string_view command);

// The text naming a JSON value's type and value in decoding errors, e.g.
// "invalid type: integer `5`, expected a string".
std::string invalid_type_reason(const nlohmann::json& value, std::string_view expected);

}  // namespace quillon
