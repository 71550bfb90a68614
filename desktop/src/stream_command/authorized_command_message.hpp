#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.hpp"
#include "process_job/process_job.hpp"
#include "shell_resolution/shell_resolution.hpp"

namespace quillon {

inline constexpr std::string_view kInvalidAuthorizedCommand = "Invalid authorized command";
inline constexpr std::uint64_t kDefaultCommandTimeoutMs = 30000;

// The approved operation of a streamed command. Other members of the
// message (`type` included) are ignored.
struct AuthorizedCommandMessage {
  std::string command_id;
  std::string command;  // handed to the shell as it is, even when empty
  std::optional<std::string> cwd;
  std::vector<std::pair<std::string, std::string>> env;  // set on top of ours
  std::optional<std::string> stdin_text;
  std::optional<std::string> stdin_encoding;
  std::uint64_t timeout_ms = kDefaultCommandTimeoutMs;  // absent or null: 30 s
};

// Fails with "Invalid authorized command" on a missing required member or a
// member of the wrong type.
Result<AuthorizedCommandMessage> decode_authorized_command(const nlohmann::json& message);

// The shell, its command flag and the command text, with the working folder,
// the added variables and a stdin pipe when input was given. For the command
// interpreter the text is wrapped in one pair of double quotation marks and
// must be passed verbatim; a bash-style shell gets it as one ordinary
// argument.
process_job::CommandLine build_command_line(const ShellProgram& shell,
                                            const AuthorizedCommandMessage& message,
                                            bool pipe_stdin);

}  // namespace quillon
