#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "platform/owned_fd.hpp"

namespace quillon::platform {

// The size of a terminal, in character cells.
struct PtySize {
  std::uint16_t rows = 24;
  std::uint16_t cols = 80;
};

// A program to start on a terminal. It starts from the application's
// environment with TERM=xterm-256color; `environment` entries override
// same-named variables (TERM included).
struct PtyCommand {
  std::string program;
  std::vector<std::string> arguments;
  std::optional<std::string> working_directory;
  std::map<std::string, std::string> environment;
};

// Wakes a reader that waits for output, from any thread. Every copy names
// the same reader; waking a reader that has ended does nothing.
class PtyWaker {
 public:
  PtyWaker() = default;
  explicit PtyWaker(std::shared_ptr<OwnedFd> event) : event_(std::move(event)) {}
  void wake() const;

 private:
  std::shared_ptr<OwnedFd> event_;
};

// What one read of terminal output found.
struct PtyRead {
  enum class Kind : std::uint8_t {
    data,   // `size` bytes of output
    end,    // no more output: nothing holds the terminal's other side open
    woken,  // PtyWaker::wake was called
  };
  Kind kind = Kind::data;
  std::size_t size = 0;
};

// Blocking reads of terminal output. Owned by the one thread that reads.
class PtyReader {
 public:
  PtyReader(OwnedFd master, std::shared_ptr<OwnedFd> wake_event);
  PtyReader(PtyReader&&) noexcept = default;
  PtyReader& operator=(PtyReader&&) noexcept = default;

  // Waits until output arrives, the output ends or the reader is woken.
  // Interrupted waits are retried; any other failure is the error.
  Result<PtyRead> read(std::span<std::byte> buffer);
  PtyWaker waker() const { return PtyWaker(wake_); }

 private:
  OwnedFd master_;
  std::shared_ptr<OwnedFd> wake_;
};

// Writes the terminal's input. Not thread-safe: its user serializes writes.
class PtyWriter {
 public:
  PtyWriter(OwnedFd master, std::shared_ptr<OwnedFd> wake_event)
      : master_(std::move(master)), wake_(std::move(wake_event)) {}
  // Writes every byte, waiting while the terminal's input is full (a
  // program that does not read). Fails with the system's description, or
  // once the terminal's reader has been woken (the session ended): a write
  // that nothing will ever read does not wait forever.
  Status write_all(std::string_view bytes);
  // Input is not buffered on this side, so there is nothing left to push.
  Status flush() { return {}; }

 private:
  OwnedFd master_;
  std::shared_ptr<OwnedFd> wake_;
};

// A started program on a terminal: the leader of its own session and
// process group. Owned by one thread; its process is collected at most once.
class PtyChild {
 public:
  PtyChild(int pid, OwnedFd pidfd) : pid_(pid), pidfd_(std::move(pidfd)) {}
  PtyChild(PtyChild&&) noexcept = default;
  PtyChild& operator=(PtyChild&&) noexcept = default;
  ~PtyChild();

  std::optional<std::uint32_t> process_id() const;
  // The exit code when the program has ended (collecting it), nothing while
  // it runs. A program ended by a signal reports 128 + the signal number.
  Result<std::optional<std::uint32_t>> try_wait();
  // Blocks until the program has ended and collects it.
  Result<std::uint32_t> wait();
  // SIGKILL to the program's whole process group. After the program has
  // been collected it does nothing: its numbers may belong to others.
  Status kill();

 private:
  int pid_ = -1;
  OwnedFd pidfd_;
  bool collected_ = false;
};

// The terminal's side the program runs on. Spawning consumes nothing: the
// caller drops the slave once the program runs, so that output ends when
// the program's side is closed by everything that holds it.
class PtySlave {
 public:
  explicit PtySlave(OwnedFd fd) : fd_(std::move(fd)) {}
  // Starts the program as a session leader with this terminal as its
  // controlling terminal and standard streams, default signal dispositions,
  // an empty signal mask and no other inherited descriptor.
  Result<PtyChild> spawn(const PtyCommand& command) const;

 private:
  OwnedFd fd_;
};

// The application's side of a terminal. Its reader and writer share one
// wake-up: waking the reader also ends a writer's wait for room.
class PtyMaster {
 public:
  PtyMaster(OwnedFd fd, std::shared_ptr<OwnedFd> wake_event)
      : fd_(std::move(fd)), wake_(std::move(wake_event)) {}
  Result<PtyReader> clone_reader() const;
  Result<PtyWriter> take_writer() const;
  Status resize(PtySize size) const;

 private:
  OwnedFd fd_;
  std::shared_ptr<OwnedFd> wake_;
};

struct PtyPair {
  PtyMaster master;
  PtySlave slave;
};

// Opens a new terminal of the given size.
Result<PtyPair> open_pty(PtySize size);

}  // namespace quillon::platform
