/*
 * Starts a shell script with its standard input and output on pipes, collects what it prints and
 * reaps it. The caller owns the two descriptors and the process id it gets back: it must close the
 * input end before a script that reads to end of input can finish, while read_to_end closes the
 * output end itself. Failed system calls during start-up and waiting become std::system_error.
 */
#include "child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>

extern char** environ;

namespace quillon::testing {
namespace {

// Serves both conventions: the posix_spawn family returns the error number, while pipe2 returns -1
// and sets errno.
void check(int result, const char* what) {
  if (result != 0) {
    throw std::system_error(result > 0 ? result : errno, std::generic_category(), what);
  }
}

}  // namespace

ChildProcess spawn_shell(const std::string& script) {
  int input[2];
  int output[2];
  check(pipe2(input, O_CLOEXEC), "pipe2");
  check(pipe2(output, O_CLOEXEC), "pipe2");

  posix_spawn_file_actions_t actions;
  check(posix_spawn_file_actions_init(&actions), "file actions");
  // The duplicates lose close-on-exec, so the shell keeps descriptors 0 and 1 but none of the
  // original pipe ends.
  check(posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO), "dup2 stdin");
  check(posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO), "dup2 stdout");

  posix_spawnattr_t attributes;
  check(posix_spawnattr_init(&attributes), "attributes");
  sigset_t none;
  sigemptyset(&none);
  // An ignored SIGPIPE would survive exec, so it is reset explicitly.
  sigset_t pipe_signal;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  check(posix_spawnattr_setsigmask(&attributes, &none), "sigmask");
  check(posix_spawnattr_setsigdefault(&attributes, &pipe_signal), "sigdefault");
  check(posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF),
        "flags");

  const char* argv[] = {"/bin/sh", "-c", script.c_str(), nullptr};
  pid_t pid = -1;
  const int spawned =
      posix_spawn(&pid, "/bin/sh", &actions, &attributes, const_cast<char* const*>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(input[0]);
  ::close(output[1]);
  // The child's ends are already closed here; a write end kept by the parent would stop
  // read_to_end from ever seeing end of file.
  if (spawned != 0) {
    ::close(input[1]);
    ::close(output[0]);
    throw std::system_error(spawned, std::generic_category(), "posix_spawn");
  }
  return {pid, input[1], output[0]};
}

std::string read_to_end(int fd, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::string data;
  char buffer[65536];
  for (;;) {
    // Recomputed each round, so the limit covers the whole read, not each wait.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      break;
    }
    pollfd readable{.fd = fd, .events = POLLIN, .revents = 0};
    const int ready = ::poll(&readable, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) {
      continue;
    }
    if (ready <= 0) {
      break;
    }
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got <= 0) {
      break;
    }
    data.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return data;
}

int wait_for_exit(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      throw std::system_error(errno, std::generic_category(), "waitpid");
    }
  }
  if (WIFEXITED(status)) {
    return WEXITSTATUS(status);
  }
  // For example, SIGKILL, number 9, gives 137.
  return 128 + WTERMSIG(status);
}

}  // namespace quillon::testing
