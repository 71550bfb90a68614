#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <system_error>

#include "platform/linux/system_call.hpp"
#include "platform/stdin_pipe.hpp"

namespace quillon::platform {
namespace {

// Keeps SIGPIPE from the calling thread while a write runs. When the pipe has
// no reader, Linux sends SIGPIPE to the writing thread (a thread-directed
// signal) and fails the write with EPIPE, or, if the reader went away in the
// middle of a large write, returns the count written so far and still sends
// the signal. Blocked, the signal stays pending on this thread, and
// sigtimedwait takes it back before the old mask returns. A SIGPIPE that was
// already pending before the write is left alone. This touches neither the
// process-wide disposition (which children would inherit across exec) nor
// other threads.
class SigpipeBlock {
 public:
  SigpipeBlock() {
    sigemptyset(&sigpipe_);
    sigaddset(&sigpipe_, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &sigpipe_, &previous_mask_);
    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
  }

  ~SigpipeBlock() { pthread_sigmask(SIG_SETMASK, &previous_mask_, nullptr); }

  SigpipeBlock(const SigpipeBlock&) = delete;
  SigpipeBlock& operator=(const SigpipeBlock&) = delete;

  // Called after the write, whatever it returned: removes the SIGPIPE it
  // raised, if any.
  void consume_raised_signal() {
    if (was_pending_) {
      return;
    }
    sigset_t pending;
    sigemptyset(&pending);
    if (sigpending(&pending) != 0 || sigismember(&pending, SIGPIPE) != 1) {
      return;
    }
    const timespec no_wait{};
    retry_on_interrupt([&] { return ::sigtimedwait(&sigpipe_, nullptr, &no_wait); });
  }

 private:
  sigset_t sigpipe_;
  sigset_t previous_mask_;
  bool was_pending_ = false;
};

}  // namespace

void OsStdinPipe::close() {
  static_cast<void>(fd_.close());
}

namespace {

// One write of at most SSIZE_MAX bytes with SIGPIPE kept from the thread.
// Returns the count written, or -1 with the error number.
ssize_t write_without_sigpipe(int fd, std::span<const std::uint8_t> bytes, int& error) {
  // write(2) takes at most SSIZE_MAX bytes; Linux itself stops near 2 GiB.
  const std::size_t length = std::min<std::size_t>(bytes.size(), SSIZE_MAX);
  SigpipeBlock block;
  const ssize_t written = ::write(fd, bytes.data(), length);
  error = errno;
  block.consume_raised_signal();
  return written;
}

}  // namespace

WriteOutcome OsStdinPipe::write_some(std::span<const std::uint8_t> bytes) {
  if (!fd_) {
    return WriteFailed{os_error_text(EBADF)};
  }
  const int fd = fd_.get();
  for (;;) {
    const WriteOutcome outcome = try_write(bytes);
    if (!std::holds_alternative<WriteWouldBlock>(outcome)) {
      return outcome;
    }
    // A non-blocking descriptor whose pipe is full: wait until the reader
    // makes room (or goes away, which the next write reports as EPIPE).
    pollfd wait_for{.fd = fd, .events = POLLOUT, .revents = 0};
    if (::poll(&wait_for, 1, -1) < 0) {
      const int poll_error = errno;
      if (poll_error == EINTR) {
        return WriteInterrupted{};
      }
      return WriteFailed{os_error_text(poll_error)};
    }
  }
}

WriteOutcome OsStdinPipe::try_write(std::span<const std::uint8_t> bytes) {
  if (!fd_) {
    return WriteFailed{os_error_text(EBADF)};
  }
  int error = 0;
  const ssize_t written = write_without_sigpipe(fd_.get(), bytes, error);
  if (written >= 0) {
    return WriteAccepted{static_cast<std::size_t>(written)};
  }
  if (error == EINTR) {
    return WriteInterrupted{};
  }
  if (error == EAGAIN || error == EWOULDBLOCK) {
    return WriteWouldBlock{};
  }
  return WriteFailed{os_error_text(error)};
}

Status OsStdinPipe::make_non_blocking() {
  if (!fd_) {
    return fail(os_error_text(EBADF));
  }
  const int fd = fd_.get();
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
    return fail(os_error_text(errno));
  }
  return {};
}

}  // namespace quillon::platform
