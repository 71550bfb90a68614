/*
 * Replaces the running program with another through execvp, which searches PATH for a name without
 * a slash and returns only on failure, so the last line is the error path.
 */
#include "platform/process_restart.hpp"

#include <unistd.h>

#include <cerrno>

#include "platform/linux/system_call.hpp"

namespace quillon::platform {

Status replace_process(const std::vector<std::string>& arguments) {
  if (arguments.empty())
    return fail("no program to start");
  std::vector<char*> argv;
  for (const std::string& argument : arguments)
    argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  ::execvp(argv.front(), argv.data());
  return fail(arguments.front() + ": " + os_error_text(errno));
}

}  // namespace quillon::platform
