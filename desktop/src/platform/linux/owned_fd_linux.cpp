/*
 * Closes a held descriptor on move assignment, destruction or request; a negative fd_ means none
 * is held.
 */
#include <unistd.h>

#include "platform/linux/system_call.hpp"
#include "platform/owned_fd.hpp"

namespace quillon::platform {

OwnedFd& OwnedFd::operator=(OwnedFd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0)
      ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

OwnedFd::~OwnedFd() {
  if (fd_ >= 0)
    ::close(fd_);
}

OsStatus OwnedFd::close() {
  if (fd_ < 0)
    return {};
  // fd_ becomes -1 even when closing fails, so the destructor cannot later close a number the
  // kernel has reused.
  if (::close(std::exchange(fd_, -1)) != 0)
    return last_os_error();
  return {};
}

}  // namespace quillon::platform
