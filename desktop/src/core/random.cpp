#include "core/random.hpp"

#include <sodium.h>

namespace quillon {

void fill_random(std::span<std::byte> buffer) {
  // randombytes_buf reads the kernel's random source and never fails once
  // the library is initialised; initialising twice is harmless.
  static const int initialised = sodium_init();
  (void)initialised;
  randombytes_buf(buffer.data(), buffer.size());
}

}  // namespace quillon
