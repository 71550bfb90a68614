#pragma once

#include <utility>

#include "platform/os_error.hpp"

namespace quillon::platform {

// The one owner of a file descriptor (or -1): it is closed exactly once, by
// the destructor, by close(), or by whoever took it back with release().
// close() is never retried: Linux releases the descriptor even when close
// reports an error, so a retry could close a number another thread has just
// been given.
class OwnedFd {
 public:
  OwnedFd() = default;
  explicit OwnedFd(int fd) : fd_(fd) {}
  OwnedFd(OwnedFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  OwnedFd& operator=(OwnedFd&& other) noexcept;
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;
  ~OwnedFd();

  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  explicit operator bool() const { return fd_ >= 0; }

  // Closes now and reports what close said: a file system may report a
  // delayed write error only there.
  OsStatus close();

 private:
  int fd_ = -1;
};

}  // namespace quillon::platform
