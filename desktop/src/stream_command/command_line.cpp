/*
 * Maps a resolved shell and a decoded command onto the process description, without validating
 * either.
 */
#include "stream_command/command_line.hpp"

namespace quillon {

process_job::CommandLine build_command_line(const ShellProgram& shell,
                                            const AuthorizedCommandMessage& message,
                                            bool pipe_stdin) {
  process_job::CommandLine line;
  line.program = shell.program;
  // The flag must come before the text, because the shell takes the argument after it as the
  // command string.
  line.arguments.push_back(shell.flag);
  line.arguments.push_back(shell.is_cmd ? "\"" + message.command + "\"" : message.command);
  line.working_directory = message.cwd;
  line.environment_overrides = message.env;
  line.pipe_stdin = pipe_stdin;
  return line;
}

}  // namespace quillon
