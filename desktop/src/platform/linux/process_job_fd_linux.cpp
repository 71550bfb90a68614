#include <unistd.h>

#include "platform/process_job_fd.hpp"

namespace quillon::platform {

OwnedFd& OwnedFd::operator=(OwnedFd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) {
      ::close(fd_);
    }
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

// close() is not retried on EINTR: Linux releases the descriptor before it
// can be interrupted, so a retry could close a number another thread has
// just been given.
OwnedFd::~OwnedFd() {
  if (fd_ >= 0) {
    ::close(fd_);
  }
}

}  // namespace quillon::platform
