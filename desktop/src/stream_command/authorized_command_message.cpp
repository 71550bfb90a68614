/*
 * Converts the approved JSON operation into typed fields and then into the process description
 * that is spawned. Decoding is all or nothing: the first member of a wrong type ends it with one
 * fixed error text, whichever member was at fault. Building cannot refuse anything, so all
 * checking has to happen in the decoder.
 */
#include "stream_command/authorized_command_message.hpp"

namespace quillon {
namespace {

// A member that may be absent or null; otherwise it must be a string.
bool optional_text(const nlohmann::json& message, const char* key,
                   std::optional<std::string>& out) {
  // An absent or null member leaves the output untouched, so it stays empty; an empty string is
  // stored and remains distinguishable from absence.
  auto found = message.find(key);
  if (found == message.end() || found->is_null())
    return true;
  if (!found->is_string())
    return false;
  out = found->get<std::string>();
  return true;
}

// Unlike the optional reader, null is refused here, while an empty string passes.
bool required_text(const nlohmann::json& message, const char* key, std::string& out) {
  auto found = message.find(key);
  if (found == message.end() || !found->is_string())
    return false;
  out = found->get<std::string>();
  return true;
}

}  // namespace

Result<AuthorizedCommandMessage> decode_authorized_command(const nlohmann::json& message) {
  AuthorizedCommandMessage decoded;
  if (!message.is_object() || !required_text(message, "commandId", decoded.command_id) ||
      !required_text(message, "command", decoded.command) ||
      !optional_text(message, "cwd", decoded.cwd) ||
      !optional_text(message, "stdin", decoded.stdin_text) ||
      !optional_text(message, "stdinEncoding", decoded.stdin_encoding)) {
    return fail(std::string(kInvalidAuthorizedCommand));
  }
  if (auto env = message.find("env"); env != message.end() && !env->is_null()) {
    if (!env->is_object())
      return fail(std::string(kInvalidAuthorizedCommand));
    for (const auto& [name, value] : env->items()) {
      // Values are not converted: {"A": "1"} is accepted and {"A": 1} fails the whole message.
      if (!value.is_string())
        return fail(std::string(kInvalidAuthorizedCommand));
      decoded.env.emplace_back(name, value.get<std::string>());
    }
  }
  if (auto timeout = message.find("timeout"); timeout != message.end() && !timeout->is_null()) {
    // Only a non-negative integer: -1, 1.5 and "10" are refused.
    if (timeout->is_number_unsigned()) {
      // Zero is accepted and stored as 0; it does not select the default.
      decoded.timeout_ms = timeout->get<std::uint64_t>();
    } else if (timeout->is_number_integer() && timeout->get<std::int64_t>() >= 0) {
      // JSON built in code can hold a non-negative number as a signed integer, which this branch
      // accepts too.
      decoded.timeout_ms = static_cast<std::uint64_t>(timeout->get<std::int64_t>());
    } else {
      return fail(std::string(kInvalidAuthorizedCommand));
    }
  }
  return decoded;
}

process_job::CommandLine build_command_line(const ShellProgram& shell,
                                            const AuthorizedCommandMessage& message,
                                            bool pipe_stdin) {
  process_job::CommandLine line;
  line.program = shell.program;
  line.arguments.push_back(shell.flag);
  // Quotes inside the text are not escaped, so dir "a b" becomes "dir "a b"" for the command
  // interpreter.
  line.arguments.push_back(shell.is_cmd ? "\"" + message.command + "\"" : message.command);
  line.working_directory = message.cwd;
  line.environment_overrides = message.env;
  line.pipe_stdin = pipe_stdin;
  return line;
}

}  // namespace quillon
