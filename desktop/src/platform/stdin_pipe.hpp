#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <variant>

#include "core/result.hpp"
#include "platform/owned_fd.hpp"

namespace quillon::platform {

// The outcome of one write to a process's input pipe.
struct WriteAccepted {
  std::size_t bytes;  // how many bytes the pipe took; 0 is possible
};
struct WriteInterrupted {};  // a signal arrived before anything was written
struct WriteFailed {
  std::string description;  // the operating system's text, e.g. "Broken pipe"
};
struct WriteWouldBlock {};  // try_write only: the pipe is full for now
using WriteOutcome = std::variant<WriteAccepted, WriteInterrupted, WriteFailed, WriteWouldBlock>;

// The write end of the pipe that is a child process's standard input.
// command_stdin::write_stdin drives it; tests script it.
class StdinPipe {
 public:
  virtual ~StdinPipe() = default;

  // One write of at most `bytes.size()` bytes; blocks until the pipe takes
  // some. Never raises a signal: a reader that has gone away is a failure.
  virtual WriteOutcome write_some(std::span<const std::uint8_t> bytes) = 0;

  // Closes the write end so the reader sees end of input. Only the first call
  // does anything.
  virtual void close() = 0;
};

// The write end of an operating-system pipe, owned: closed by close() or, if
// nobody called it, by the destructor; exactly once either way.
//
// Writes wait for the pipe to take bytes whether the descriptor is in
// blocking or non-blocking mode. A write to a pipe whose reader has gone
// would raise SIGPIPE, whose default action ends the program: the write
// blocks SIGPIPE in the writing thread for the duration of the call and
// consumes the signal it caused, so the failure is reported as EPIPE
// ("Broken pipe") and nothing else in the process (other threads, the signal
// disposition that children inherit) is affected.
class OsStdinPipe final : public StdinPipe {
 public:
  explicit OsStdinPipe(OwnedFd fd) noexcept : fd_(std::move(fd)) {}

  WriteOutcome write_some(std::span<const std::uint8_t> bytes) override;
  void close() override;

  // For a caller that waits for room itself: makes the pipe non-blocking,
  // then each try_write takes what fits at once and reports WriteWouldBlock
  // when nothing does, instead of waiting. Never raises a signal either.
  Status make_non_blocking();
  WriteOutcome try_write(std::span<const std::uint8_t> bytes);

  bool is_open() const noexcept { return static_cast<bool>(fd_); }
  int fd() const noexcept { return fd_.get(); }

 private:
  OwnedFd fd_;
};

}  // namespace quillon::platform
