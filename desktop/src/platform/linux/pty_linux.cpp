#include "platform/pty.hpp"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <limits>

#include "platform/linux/child_launch.hpp"
#include "platform/linux/system_call.hpp"

extern char** environ;

namespace quillon::platform {
namespace {

using child_launch::holds_nul;

Result<OwnedFd> duplicate(int fd) {
  const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (copy < 0)
    return fail(os_error_text(errno));
  return OwnedFd(copy);
}

// The child's environment: the application's, TERM set for a terminal that
// understands 256 colours, then the caller's entries over both.
std::vector<std::string> child_environment(const PtyCommand& command) {
  std::map<std::string, std::string> merged;
  std::vector<std::string> order;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const auto equals = text.find('=');
    if (equals == std::string_view::npos || equals == 0)
      continue;
    std::string name(text.substr(0, equals));
    if (merged.emplace(name, std::string(text.substr(equals + 1))).second)
      order.push_back(std::move(name));
  }
  auto set = [&](const std::string& name, const std::string& value) {
    if (merged.insert_or_assign(name, value).second)
      order.push_back(name);
  };
  set("TERM", "xterm-256color");
  for (const auto& [name, value] : command.environment)
    set(name, value);
  std::vector<std::string> entries;
  entries.reserve(order.size());
  for (const std::string& name : order)
    entries.push_back(name + "=" + merged[name]);
  return entries;
}

// A name is a variable name only without '=' and not empty; a NUL anywhere
// would make the kernel see a shorter text than the one asked for.
bool invalid_texts(const PtyCommand& command) {
  if (holds_nul(command.program) || std::ranges::any_of(command.arguments, holds_nul))
    return true;
  if (command.working_directory && holds_nul(*command.working_directory))
    return true;
  return std::ranges::any_of(command.environment, [](const auto& entry) {
    return entry.first.empty() || entry.first.find('=') != std::string::npos ||
           holds_nul(entry.first) || holds_nul(entry.second);
  });
}

// What the child needs, as plain pointers and numbers only.
struct ChildPlan {
  char* const* argv;
  char* const* envp;
  char* const* candidates;
  const char* working_directory;  // or null
  int slave;
  int error_write;
};

// Runs in the new process before execve, with raw system calls only (see
// child_launch.hpp).
[[noreturn]] void run_child(const ChildPlan& plan) {
  child_launch::reset_signal_actions();
  // A new session without a controlling terminal; the slave becomes its
  // controlling terminal, so the shell gets job control and the terminal's
  // signals (^C, hang-up) reach its foreground group.
  if (::syscall(SYS_setsid) < 0)
    child_launch::fail(plan.error_write, errno);
  if (::syscall(SYS_ioctl, plan.slave, TIOCSCTTY, 0) != 0)
    child_launch::fail(plan.error_write, errno);
  // The slave is numbered 3 or higher, so none of the targets is itself;
  // dup3 clears close-on-exec on the copies.
  for (int target = 0; target <= 2; ++target) {
    if (::syscall(SYS_dup3, plan.slave, target, 0) < 0)
      child_launch::fail(plan.error_write, errno);
  }
  child_launch::enter_program(plan.working_directory, plan.candidates, plan.argv, plan.envp,
                              plan.error_write);
}

// The exit code of a collected process: its status, or 128 + the signal.
std::uint32_t exit_code_of(const siginfo_t& info) {
  const int code = info.si_code == CLD_EXITED ? info.si_status : 128 + info.si_status;
  return static_cast<std::uint32_t>(code);
}

}  // namespace

void PtyWaker::wake() const {
  if (!event_)
    return;
  const std::uint64_t one = 1;
  (void)retry_on_interrupt([&] { return ::write(event_->get(), &one, sizeof one); });
}

PtyReader::PtyReader(OwnedFd master, std::shared_ptr<OwnedFd> wake_event)
    : master_(std::move(master)), wake_(std::move(wake_event)) {}

Result<PtyRead> PtyReader::read(std::span<std::byte> buffer) {
  for (;;) {
    pollfd watched[2] = {{master_.get(), POLLIN, 0}, {wake_->get(), POLLIN, 0}};
    if (::poll(watched, 2, -1) < 0) {
      if (errno == EINTR)
        continue;
      return fail(os_error_text(errno));
    }
    if (watched[1].revents != 0)
      return PtyRead{PtyRead::Kind::woken, 0};
    if (watched[0].revents == 0)
      continue;
    const ssize_t got = ::read(master_.get(), buffer.data(), buffer.size());
    if (got > 0)
      return PtyRead{PtyRead::Kind::data, static_cast<std::size_t>(got)};
    if (got == 0)
      return PtyRead{PtyRead::Kind::end, 0};
    // Linux reports the closing of the terminal's last other side as EIO.
    if (errno == EIO)
      return PtyRead{PtyRead::Kind::end, 0};
    if (errno == EINTR || errno == EAGAIN)
      continue;
    return fail(os_error_text(errno));
  }
}

Status PtyWriter::write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t wrote =
        retry_on_interrupt([&] { return ::write(master_.get(), bytes.data(), bytes.size()); });
    if (wrote >= 0) {
      bytes.remove_prefix(static_cast<std::size_t>(wrote));
      continue;
    }
    if (errno != EAGAIN)
      return fail(os_error_text(errno));
    // The terminal's input is full: wait for room or for the session's end.
    pollfd watched[2] = {{master_.get(), POLLOUT, 0}, {wake_->get(), POLLIN, 0}};
    if (retry_on_interrupt([&] { return ::poll(watched, 2, -1); }) < 0)
      return fail(os_error_text(errno));
    if (watched[1].revents != 0)
      return fail("the terminal session has ended");
  }
  return {};
}

PtyChild::~PtyChild() {
  // An owner that never collected its program leaves none running: it is
  // ended and collected here.
  if (pidfd_ && !collected_) {
    (void)kill();
    (void)wait();
  }
}

std::optional<std::uint32_t> PtyChild::process_id() const {
  if (pid_ <= 0)
    return std::nullopt;
  return static_cast<std::uint32_t>(pid_);
}

Result<std::optional<std::uint32_t>> PtyChild::try_wait() {
  if (collected_)
    return fail("the process was already collected");
  siginfo_t info{};
  const int result = retry_on_interrupt([&] {
    return ::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd_.get()), &info,
                    WEXITED | WNOHANG);
  });
  if (result != 0)
    return fail(os_error_text(errno));
  if (info.si_pid == 0)
    return std::optional<std::uint32_t>();
  collected_ = true;
  return std::optional<std::uint32_t>(exit_code_of(info));
}

Result<std::uint32_t> PtyChild::wait() {
  if (collected_)
    return fail("the process was already collected");
  siginfo_t info{};
  const int result = retry_on_interrupt([&] {
    return ::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd_.get()), &info,
                    WEXITED);
  });
  if (result != 0)
    return fail(os_error_text(errno));
  collected_ = true;
  return exit_code_of(info);
}

Status PtyChild::kill() {
  if (collected_)
    return {};
  // Until it is collected the leader's number cannot be reused, so its
  // process group (numbered like the leader) is still this session's.
  const int group = ::kill(-pid_, SIGKILL);
  const int group_error = errno;
  if (::syscall(SYS_pidfd_send_signal, pidfd_.get(), SIGKILL, nullptr, 0U) != 0 && errno != ESRCH)
    return fail(os_error_text(errno));
  if (group != 0 && group_error != ESRCH)
    return fail(os_error_text(group_error));
  return {};
}

Result<PtyChild> PtySlave::spawn(const PtyCommand& command) const {
  if (invalid_texts(command))
    return fail(os_error_text(EINVAL) +
                ": a NUL character in the command, its folder or its environment, or an "
                "environment name that is empty or holds '='");
  std::vector<std::string> argv_texts;
  argv_texts.reserve(command.arguments.size() + 1);
  argv_texts.push_back(command.program);
  argv_texts.insert(argv_texts.end(), command.arguments.begin(), command.arguments.end());
  const std::vector<std::string> environment = child_environment(command);
  const std::vector<std::string> candidate_texts =
      child_launch::program_candidates(command.program, environment);
  const std::vector<char*> argv = child_launch::pointer_array(argv_texts);
  const std::vector<char*> envp = child_launch::pointer_array(environment);
  const std::vector<char*> candidates = child_launch::pointer_array(candidate_texts);

  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0)
    return fail(os_error_text(errno));
  OwnedFd error_read(pipe_fds[0]);
  OwnedFd error_write(pipe_fds[1]);

  const ChildPlan plan{
      .argv = argv.data(),
      .envp = envp.data(),
      .candidates = candidates.data(),
      .working_directory = command.working_directory ? command.working_directory->c_str() : nullptr,
      .slave = fd_.get(),
      .error_write = error_write.get(),
  };
  int pidfd = -1;
  long pid = -1;
  {
    child_launch::AllSignalsBlocked blocked;
    pid = child_launch::clone_child(-1, &pidfd);
    if (pid == 0)
      run_child(plan);
  }
  if (pid < 0)
    return fail(os_error_text(errno));
  PtyChild child(static_cast<int>(pid), OwnedFd(pidfd));
  error_write = OwnedFd();

  // A child that failed before its program ran (or whose report was lost)
  // is ended and collected by its owner's destructor.
  if (const int child_error = child_launch::read_start_report(error_read.get()); child_error != 0)
    return fail(os_error_text(child_error));
  return child;
}

Result<PtyReader> PtyMaster::clone_reader() const {
  auto copy = duplicate(fd_.get());
  if (!copy)
    return fail(copy.error());
  return PtyReader(std::move(*copy), wake_);
}

Result<PtyWriter> PtyMaster::take_writer() const {
  auto copy = duplicate(fd_.get());
  if (!copy)
    return fail(copy.error());
  return PtyWriter(std::move(*copy), wake_);
}

Status PtyMaster::resize(PtySize size) const {
  winsize window{};
  window.ws_row = size.rows;
  window.ws_col = size.cols;
  if (::ioctl(fd_.get(), TIOCSWINSZ, &window) != 0)
    return fail(os_error_text(errno));
  return {};
}

Result<PtyPair> open_pty(PtySize size) {
  // Non-blocking: the reader and the writer wait in poll, where the
  // session's end can wake them.
  OwnedFd master(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK));
  if (!master)
    return fail(os_error_text(errno));
  if (::grantpt(master.get()) != 0 || ::unlockpt(master.get()) != 0)
    return fail(os_error_text(errno));
  char name[128];
  if (const int error = ::ptsname_r(master.get(), name, sizeof name); error != 0)
    return fail(os_error_text(error));
  OwnedFd slave(retry_on_interrupt([&] { return ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC); }));
  if (!slave)
    return fail(os_error_text(errno));
  // The child places the slave on 0-2; a slave numbered below 3 (the
  // application runs with a standard stream closed) would be overwritten.
  if (slave.get() < 3) {
    auto moved = duplicate(slave.get());
    if (!moved)
      return fail(moved.error());
    slave = std::move(*moved);
  }
  const int event = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (event < 0)
    return fail(os_error_text(errno));
  PtyMaster pair_master(std::move(master), std::make_shared<OwnedFd>(event));
  if (auto resized = pair_master.resize(size); !resized)
    return fail(resized.error());
  return PtyPair{std::move(pair_master), PtySlave(std::move(slave))};
}

}  // namespace quillon::platform
