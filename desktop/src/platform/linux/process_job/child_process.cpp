#include "platform/linux/process_job/child_process.hpp"
#include "platform/linux/process_job/pidfd_leader.hpp"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <system_error>
#include <vector>

#include "platform/linux/child_launch.hpp"
#include "platform/linux/system_call.hpp"

extern char** environ;

namespace quillon::platform {
namespace {

struct Pipe {
  OwnedFd read;
  OwnedFd write;
};

// Moves a descriptor to a number of at least 3. The child later places its
// pipe ends on 0, 1 and 2; an end that already had one of those numbers
// (because the application runs with a standard stream closed) could be
// overwritten by another end before it is placed.
Result<OwnedFd> above_standard_streams(OwnedFd fd) {
  if (fd.get() >= 3) {
    return fd;
  }
  const int moved = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, 3);
  if (moved < 0) {
    return fail(os_error_text(errno));
  }
  return OwnedFd(moved);
}

Result<Pipe> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    return fail(os_error_text(errno));
  }
  auto read = above_standard_streams(OwnedFd(fds[0]));
  auto write = above_standard_streams(OwnedFd(fds[1]));
  if (!read) {
    return fail(read.error());
  }
  if (!write) {
    return fail(write.error());
  }
  return Pipe{std::move(*read), std::move(*write)};
}

// What the child needs, as plain pointers and numbers only.
struct ChildPlan {
  char* const* argv;
  char* const* envp;
  char* const* candidates;
  const char* working_directory;  // or null
  int stdin_read;                 // or -1: inherit
  int stdout_write;
  int stderr_write;
  int error_write;
  bool new_process_group;
  bool child_subreaper;
};

// Runs in the new process between clone3 and execve, with raw system calls
// only (see child_launch.hpp).
[[noreturn]] void run_child(const ChildPlan& plan) {
  // The command starts with every signal at its default action, as from a
  // terminal.
  child_launch::reset_signal_actions();
  if (plan.new_process_group && ::syscall(SYS_setpgid, 0, 0) != 0)
    child_launch::fail(plan.error_write, errno);
  if (plan.child_subreaper && ::syscall(SYS_prctl, PR_SET_CHILD_SUBREAPER, 1UL, 0UL, 0UL, 0UL) != 0)
    child_launch::fail(plan.error_write, errno);
  // dup3 clears close-on-exec on the copy; every end is numbered 3 or
  // higher, so none of them is a target.
  if (plan.stdin_read >= 0 && ::syscall(SYS_dup3, plan.stdin_read, 0, 0) < 0)
    child_launch::fail(plan.error_write, errno);
  if (::syscall(SYS_dup3, plan.stdout_write, 1, 0) < 0 ||
      ::syscall(SYS_dup3, plan.stderr_write, 2, 0) < 0)
    child_launch::fail(plan.error_write, errno);
  child_launch::enter_program(plan.working_directory, plan.candidates, plan.argv, plan.envp,
                              plan.error_write);
}

// Collects a child that is known to be exiting.
void collect(int pidfd) {
  siginfo_t info{};
  retry_on_interrupt([&] {
    return ::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd), &info, WEXITED);
  });
}

}  // namespace

std::vector<std::string> current_environment() {
  std::vector<std::string> entries;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    entries.emplace_back(*entry);
  }
  return entries;
}

namespace {

using child_launch::holds_nul;

bool any_text_holds_nul(const ChildSpec& spec) {
  return holds_nul(spec.program) || std::ranges::any_of(spec.arguments, holds_nul) ||
         std::ranges::any_of(spec.environment, holds_nul) ||
         (spec.working_directory && holds_nul(*spec.working_directory));
}

}  // namespace

Result<SpawnedChild> spawn_child(const ChildSpec& spec) {
  if (any_text_holds_nul(spec))
    return fail(os_error_text(EINVAL) +
                ": a NUL character in the command, its folder or its environment");
  std::vector<std::string> argv_texts;
  argv_texts.reserve(spec.arguments.size() + 1);
  argv_texts.push_back(spec.program);
  argv_texts.insert(argv_texts.end(), spec.arguments.begin(), spec.arguments.end());
  const std::vector<std::string> candidate_texts =
      child_launch::program_candidates(spec.program, spec.environment);
  const std::vector<char*> argv = child_launch::pointer_array(argv_texts);
  const std::vector<char*> envp = child_launch::pointer_array(spec.environment);
  const std::vector<char*> candidates = child_launch::pointer_array(candidate_texts);

  std::optional<Pipe> stdin_pipe;
  if (spec.pipe_stdin) {
    auto made = make_pipe();
    if (!made) {
      return fail(made.error());
    }
    stdin_pipe = std::move(*made);
  }
  auto stdout_pipe = make_pipe();
  if (!stdout_pipe) {
    return fail(stdout_pipe.error());
  }
  auto stderr_pipe = make_pipe();
  if (!stderr_pipe) {
    return fail(stderr_pipe.error());
  }
  auto error_pipe = make_pipe();
  if (!error_pipe) {
    return fail(error_pipe.error());
  }

  const ChildPlan plan{
      .argv = argv.data(),
      .envp = envp.data(),
      .candidates = candidates.data(),
      .working_directory = spec.working_directory ? spec.working_directory->c_str() : nullptr,
      .stdin_read = stdin_pipe ? stdin_pipe->read.get() : -1,
      .stdout_write = stdout_pipe->write.get(),
      .stderr_write = stderr_pipe->write.get(),
      .error_write = error_pipe->write.get(),
      .new_process_group = spec.new_process_group,
      .child_subreaper = spec.child_subreaper,
  };

  int pidfd = -1;
  long pid = -1;
  {
    child_launch::AllSignalsBlocked blocked;
    pid = child_launch::clone_child(spec.cgroup_fd, &pidfd);
    if (pid == 0) {
      run_child(plan);
    }
  }
  if (pid < 0) {
    return fail(os_error_text(errno));
  }
  OwnedFd process(pidfd);

  // The parent keeps only its own ends; the error pipe then reads end of
  // file exactly when the child's execve succeeded.
  if (stdin_pipe) {
    stdin_pipe->read = OwnedFd();
  }
  stdout_pipe->write = OwnedFd();
  stderr_pipe->write = OwnedFd();
  error_pipe->write = OwnedFd();

  if (const int child_error = child_launch::read_start_report(error_pipe->read.get());
      child_error != 0) {
    // The child failed before its program ran and sent its errno; or the
    // report could not be read, and the child is ended so that no command
    // runs that the caller believes failed.
    ::syscall(SYS_pidfd_send_signal, process.get(), SIGKILL, nullptr, 0U);
    collect(process.get());
    return fail(os_error_text(child_error));
  }

  SpawnedChild child;
  child.pid = static_cast<int>(pid);
  child.pidfd = std::move(process);
  if (stdin_pipe) {
    child.stdin_write = std::move(stdin_pipe->write);
  }
  child.stdout_read = std::move(stdout_pipe->read);
  child.stderr_read = std::move(stderr_pipe->read);
  return child;
}

Status probe_clone_into_cgroup(int cgroup_fd) {
  int pidfd = -1;
  long pid = -1;
  {
    child_launch::AllSignalsBlocked blocked;
    pid = child_launch::clone_child(cgroup_fd, &pidfd);
    if (pid == 0) {
      ::syscall(SYS_exit_group, 0);
    }
  }
  if (pid < 0) {
    return fail(os_error_text(errno));
  }
  OwnedFd process(pidfd);
  collect(process.get());
  return {};
}

namespace {

ChildExitStatus query(int pidfd, int extra_options) {
  siginfo_t info{};
  const int result = retry_on_interrupt([&] {
    return ::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd), &info,
                    WEXITED | WNOHANG | extra_options);
  });
  ChildExitStatus status;
  if (result != 0) {
    // ECHILD: the process is no longer a child that can be waited for; its
    // exit has been collected, by an earlier call or by a waiter elsewhere.
    if (errno == ECHILD) {
      status.kind = ChildExitStatus::Kind::collected;
    } else {
      status.kind = ChildExitStatus::Kind::failed;
      status.error = os_error_text(errno);
    }
    return status;
  }
  // With WNOHANG, a child that has not changed state leaves si_pid at 0.
  if (info.si_pid == 0) {
    status.kind = ChildExitStatus::Kind::running;
    return status;
  }
  status.kind = ChildExitStatus::Kind::exited;
  status.exit_code = info.si_code == CLD_EXITED ? info.si_status : 128 + info.si_status;
  return status;
}

Status signal_process(int pidfd, int signal) {
  if (::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0U) != 0 && errno != ESRCH) {
    return fail(os_error_text(errno));
  }
  return {};
}

}  // namespace

ChildExitStatus collect_child_exit(int pidfd) {
  return query(pidfd, 0);
}

ChildExitStatus peek_child_exit(int pidfd) {
  return query(pidfd, WNOWAIT);
}

Status kill_process_handle(int pidfd) {
  return signal_process(pidfd, SIGKILL);
}

Result<OwnedFd> duplicate_fd(int fd) {
  const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (copy < 0) {
    return fail(os_error_text(errno));
  }
  return OwnedFd(copy);
}

}  // namespace quillon::platform

namespace quillon::process_job {

platform::ChildSpec child_spec(const CommandLine& command, std::vector<std::string> base) {
  for (const auto& [name, value] : command.environment_overrides) {
    const std::string prefix = name + "=";
    std::erase_if(base, [&](const std::string& entry) { return entry.starts_with(prefix); });
    base.push_back(prefix + value);
  }
  return platform::ChildSpec{
      .program = command.program,
      .arguments = command.arguments,
      .environment = std::move(base),
      .working_directory = command.working_directory,
      .pipe_stdin = command.pipe_stdin,
  };
}

std::string spawn_error(const std::string& description) {
  return "Failed to spawn: " + description;
}

SpawnResult controlled_spawn(std::unique_ptr<StreamJob> job, platform::SpawnedChild child) {
  SpawnResult result;
  result.kind = SpawnKind::controlled;
  result.job = std::move(job);
  result.leader = std::make_unique<PidfdLeader>(child.pid, std::move(child.pidfd));
  result.pipes.stdin_write = std::move(child.stdin_write);
  result.pipes.stdout_read = std::move(child.stdout_read);
  result.pipes.stderr_read = std::move(child.stderr_read);
  return result;
}

}  // namespace quillon::process_job
