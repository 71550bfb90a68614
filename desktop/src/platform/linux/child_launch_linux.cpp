/*
 * Starts a child process with direct system calls and tells the parent whether the program was
 * entered. The code meant for the child allocates nothing, so the candidate paths and pointer
 * arrays have to be built before clone_child. A child that cannot start its program writes an
 * errno value to error_write and exits; a successful execve closes that descriptor instead, which
 * read_start_report sees as end of file.
 */
#include "platform/linux/child_launch.hpp"

#include <errno.h>
#include <linux/close_range.h>
#include <linux/sched.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>

#include "platform/linux/system_call.hpp"

namespace quillon::platform::child_launch {
namespace {

// The kernel's form of sigaction for rt_sigaction; the copy sets default
// actions only, so no restorer is needed.
struct KernelSigaction {
  void (*handler)(int);
  unsigned long flags;
  void (*restorer)();
  std::uint64_t mask;
};

constexpr int kKernelSignalCount = 64;
// The kernel refuses a set size other than its own with EINVAL; 8 bytes hold one bit for each of
// 64 signals.
constexpr unsigned long kKernelSigsetSize = 8;

}  // namespace

bool holds_nul(std::string_view text) {
  return text.find('\0') != std::string_view::npos;
}

// A program with a slash is used as given. Otherwise the first PATH entry of the passed
// environment decides, and an empty folder means the working directory: "/a::/b" with "x" gives
// "/a/x", "./x", "/b/x".
std::vector<std::string> program_candidates(const std::string& program,
                                            const std::vector<std::string>& environment) {
  if (program.empty())
    return {};
  if (program.find('/') != std::string::npos)
    return {program};
  std::string path = "/bin:/usr/bin";
  for (const std::string& entry : environment) {
    if (entry.starts_with("PATH=")) {
      path = entry.substr(5);
      break;
    }
  }
  std::vector<std::string> candidates;
  std::size_t start = 0;
  // Reaching path.size() is allowed so that a trailing colon, or an empty PATH, still yields its
  // empty folder.
  while (start <= path.size()) {
    std::size_t end = path.find(':', start);
    if (end == std::string::npos)
      end = path.size();
    const std::string folder = path.substr(start, end - start);
    candidates.push_back((folder.empty() ? std::string(".") : folder) + "/" + program);
    start = end + 1;
  }
  return candidates;
}

// The pointers borrow from `texts`, which must outlive the array unchanged.
std::vector<char*> pointer_array(const std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  pointers.reserve(texts.size() + 1);
  for (const std::string& text : texts)
    pointers.push_back(const_cast<char*>(text.c_str()));
  pointers.push_back(nullptr);
  return pointers;
}

AllSignalsBlocked::AllSignalsBlocked() {
  sigset_t all;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &previous_);
}

AllSignalsBlocked::~AllSignalsBlocked() {
  pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

// Returns 0 in the child, its process id in the parent and -1 with errno on failure. Without
// CLONE_VM the child continues on its own copy of the memory.
long clone_child(int cgroup_fd, int* pidfd) {
  clone_args args{};
  args.flags = CLONE_PIDFD;
  args.pidfd = reinterpret_cast<std::uint64_t>(pidfd);
  args.exit_signal = SIGCHLD;
  if (cgroup_fd >= 0) {
    args.flags |= CLONE_INTO_CGROUP;
    args.cgroup = static_cast<std::uint64_t>(cgroup_fd);
  }
  return ::syscall(SYS_clone3, &args, sizeof args);
}

// Needed before enter_program unblocks signals, or inherited handlers could run in the child;
// execve itself would also keep ignored signals ignored.
void reset_signal_actions() {
  const KernelSigaction default_action{SIG_DFL, 0, nullptr, 0};
  for (int signal = 1; signal <= kKernelSignalCount; ++signal) {
    if (signal == SIGKILL || signal == SIGSTOP)
      continue;
    ::syscall(SYS_rt_sigaction, signal, &default_action, nullptr, kKernelSigsetSize);
  }
}

void fail(int error_write, int error) {
  const int code = error;
  ::syscall(SYS_write, error_write, &code, sizeof code);
  ::syscall(SYS_exit_group, 127);
  __builtin_unreachable();
}

// Descriptors from 3 up are only marked close-on-exec, so error_write still works if execve fails.
void enter_program(const char* working_directory, char* const* candidates, char* const* argv,
                   char* const* envp, int error_write) {
  ::syscall(SYS_close_range, 3U, ~0U, static_cast<unsigned>(CLOSE_RANGE_CLOEXEC));
  if (working_directory != nullptr && ::syscall(SYS_chdir, working_directory) != 0)
    fail(error_write, errno);
  const std::uint64_t no_signals = 0;
  ::syscall(SYS_rt_sigprocmask, SIG_SETMASK, &no_signals, nullptr, kKernelSigsetSize);
  int error = ENOENT;
  // A denied candidate outweighs later missing ones: EACCES followed by ENOENT reports EACCES.
  bool access_denied = false;
  for (char* const* candidate = candidates; *candidate != nullptr; ++candidate) {
    ::syscall(SYS_execve, *candidate, argv, envp);
    error = errno;
    if (error == EACCES)
      access_denied = true;
    else if (error != ENOENT && error != ENOTDIR)
      break;
  }
  fail(error_write, access_denied && (error == ENOENT || error == ENOTDIR) ? EACCES : error);
}

// The parent must close its own copy of the write end first, or this read never sees end of file.
int read_start_report(int error_read) {
  int child_error = 0;
  const ssize_t got =
      retry_on_interrupt([&] { return ::read(error_read, &child_error, sizeof child_error); });
  if (got == 0)
    return 0;
  return got == static_cast<ssize_t>(sizeof child_error) ? child_error : EIO;
}

}  // namespace quillon::platform::child_launch
