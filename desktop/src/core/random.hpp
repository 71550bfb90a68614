#pragma once

#include <cstddef>
#include <span>

namespace quillon {

// Fills the buffer from the operating system's random source.
void fill_random(std::span<std::byte> buffer);

}  // namespace quillon
