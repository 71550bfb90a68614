#include <pthread.h>

#include <string>

#include "platform/thread_name.hpp"

namespace quillon::platform {

void name_current_thread(std::string_view name) noexcept {
  // The kernel keeps 16 bytes including the terminating zero.
  constexpr std::size_t kLongestName = 15;
  char buffer[kLongestName + 1] = {};
  name.copy(buffer, kLongestName);
  pthread_setname_np(pthread_self(), buffer);
}

}  // namespace quillon::platform
