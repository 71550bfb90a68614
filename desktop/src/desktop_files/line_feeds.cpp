#include "desktop_files/line_feeds.hpp"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quillon {
namespace {

// Eight bytes at a time: a byte equal to '\n' becomes zero after the xor,
// and the exact has-zero-byte test sets the high bit of just those lanes.
std::uint64_t count_words(const char* data, std::size_t size) noexcept {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
  constexpr std::uint64_t kLow = 0x7F7F7F7F7F7F7F7FULL;
  std::uint64_t count = 0;
  std::size_t at = 0;
  for (; at + 8 <= size; at += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, data + at, 8);
    const std::uint64_t x = word ^ (kOnes * '\n');
    const std::uint64_t zero = ~(((x & kLow) + kLow) | x | kLow) & kHigh;
    count += static_cast<std::uint64_t>(__builtin_popcountll(zero));
  }
  for (; at < size; ++at)
    count += data[at] == '\n' ? 1 : 0;
  return count;
}

}  // namespace

#if defined(__SSE2__)

// Sixteen lanes of byte counters: each comparison adds 1 (subtracts -1) in
// the lanes that hold a line feed. A lane could overflow after 255 rounds,
// so the counters are summed into the total (psadbw) every 255 blocks.
std::uint64_t count_line_feeds(const char* data, std::size_t size) noexcept {
  const __m128i feed = _mm_set1_epi8('\n');
  const __m128i zero = _mm_setzero_si128();
  std::uint64_t count = 0;
  std::size_t at = 0;
  while (size - at >= 16) {
    const std::size_t blocks = std::min<std::size_t>((size - at) / 16, 255);
    __m128i lanes = zero;
    for (std::size_t i = 0; i < blocks; ++i, at += 16) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at));
      lanes = _mm_sub_epi8(lanes, _mm_cmpeq_epi8(bytes, feed));
    }
    const __m128i sums = _mm_sad_epu8(lanes, zero);
    count += static_cast<std::uint64_t>(_mm_cvtsi128_si64(sums)) +
             static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums)));
  }
  return count + count_words(data + at, size - at);
}

#else

std::uint64_t count_line_feeds(const char* data, std::size_t size) noexcept {
  return count_words(data, size);
}

#endif

}  // namespace quillon
