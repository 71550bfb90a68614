#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace quillon::testing {

// A child process started with `/bin/sh -c script`, its standard input and
// output connected to pipes held by the test. The test's ends are
// close-on-exec, so no other child keeps them open.
struct ChildProcess {
  pid_t pid = -1;
  int stdin_write = -1;  // the write end of the child's standard input
  int stdout_read = -1;  // the read end of the child's standard output
};

// Starts the child with SIGPIPE at its default action and no blocked signals,
// as a shell started by the application would be.
ChildProcess spawn_shell(const std::string& script);

// Reads the descriptor until end of file, or until `limit` passes (then the
// result is whatever came). Closes the descriptor.
std::string read_to_end(int fd, std::chrono::milliseconds limit);

// Waits for the child and returns its exit code (128 + signal if killed).
int wait_for_exit(pid_t pid);

}  // namespace quillon::testing
