#pragma once

#include <cstddef>
#include <cstdint>

namespace quillon {

// The number of line-feed bytes in `data[0, size)`. Counting the lines of a
// large file is bound by this loop once the file is in the page cache, so it
// works on 16 bytes at a time where the CPU allows it.
std::uint64_t count_line_feeds(const char* data, std::size_t size) noexcept;

}  // namespace quillon
