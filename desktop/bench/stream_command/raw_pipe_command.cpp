/*
 * Runs one command through the given shell and counts its output: make a pipe, spawn with standard
 * output on it, read to the end, then reap the child. If the pipe or the spawn fails, the result
 * keeps its defaults, so exited_zero stays false.
 */
#include "raw_pipe_command.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "platform/owned_fd.hpp"

extern char** environ;

namespace quillon::bench {

RawRun run_raw(const ShellProgram& shell, const std::string& command) {
  RawRun run;
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0)
    return run;
  platform::OwnedFd read_end(ends[0]);
  platform::OwnedFd write_end(ends[1]);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The duplicate on standard output does not inherit close-on-exec, so it survives the exec while
  // both original pipe ends close in the child.
  posix_spawn_file_actions_adddup2(&actions, write_end.get(), STDOUT_FILENO);
  std::string program = shell.program;
  std::string flag = shell.flag;
  std::string text = command;
  char* arguments[] = {program.data(), flag.data(), text.data(), nullptr};
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, arguments, environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent must give up its write end, or the loop below would never see end of file.
  write_end = platform::OwnedFd();
  if (spawned != 0)
    return run;

  std::array<char, 4096> buffer;
  for (;;) {
    const ssize_t got = ::read(read_end.get(), buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR)
      continue;
    if (got <= 0)
      break;
    if (!run.first_byte)
      run.first_byte = std::chrono::steady_clock::now();
    run.stdout_bytes += static_cast<std::uint64_t>(got);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  run.exited_zero = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return run;
}

}  // namespace quillon::bench
