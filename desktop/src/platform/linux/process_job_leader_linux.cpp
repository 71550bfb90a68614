#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <system_error>

#include "platform/linux/os_error_linux.hpp"
#include "platform/process_job_leader.hpp"

namespace quillon::platform {
namespace {

ChildExitStatus query(int pidfd, int extra_options) {
  siginfo_t info{};
  int result = 0;
  do {
    result = ::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd), &info,
                      WEXITED | WNOHANG | extra_options);
  } while (result != 0 && errno == EINTR);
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

Status halt_process_handle(int pidfd) {
  return signal_process(pidfd, SIGSTOP);
}

Result<OwnedFd> duplicate_fd(int fd) {
  const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (copy < 0) {
    return fail(os_error_text(errno));
  }
  return OwnedFd(copy);
}

}  // namespace quillon::platform
