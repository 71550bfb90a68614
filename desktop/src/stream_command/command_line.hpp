#pragma once

#include "process_job/process_job.hpp"
#include "shell_resolution/shell_program.hpp"
#include "stream_command/authorized_command_message.hpp"

namespace quillon {

// The shell, its command flag and the command text, with the working folder,
// the added variables and a stdin pipe when input was given. For the command
// interpreter the text is wrapped in one pair of double quotation marks and
// must be passed verbatim; a bash-style shell gets it as one ordinary
// argument.
process_job::CommandLine build_command_line(const ShellProgram& shell,
                                            const AuthorizedCommandMessage& message,
                                            bool pipe_stdin);

}  // namespace quillon
