/*
 * Walks the bytes once, taking the length of a sequence from its lead byte and checking the
 * trailing bytes before stepping past them. The first ill-formed sequence ends the walk with
 * false; empty input is valid.
 */
#include "core/utf8.hpp"

#include <cstdint>

namespace quillon {

bool is_valid_utf8(std::string_view bytes) {
  std::size_t i = 0;
  const std::size_t n = bytes.size();
  auto at = [&](std::size_t k) { return static_cast<std::uint8_t>(bytes[k]); };
  auto continuation = [&](std::size_t k) { return k < n && (at(k) & 0xC0) == 0x80; };
  while (i < n) {
    const std::uint8_t lead = at(i);
    if (lead < 0x80) {
      ++i;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      if (!continuation(i + 1))
        return false;
      i += 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      if (i + 1 >= n)
        return false;
      const std::uint8_t second = at(i + 1);
      // E0 80..9F would be an overlong form and ED A0..BF a surrogate: ED A0 80 would be U+D800.
      const std::uint8_t low = lead == 0xE0 ? 0xA0 : 0x80;
      const std::uint8_t high = lead == 0xED ? 0x9F : 0xBF;
      if (second < low || second > high || !continuation(i + 2))
        return false;
      i += 3;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      if (i + 1 >= n)
        return false;
      const std::uint8_t second = at(i + 1);
      // F0 80..8F would be overlong, and F4 90 80 80 would be U+110000.
      const std::uint8_t low = lead == 0xF0 ? 0x90 : 0x80;
      const std::uint8_t high = lead == 0xF4 ? 0x8F : 0xBF;
      if (second < low || second > high || !continuation(i + 2) || !continuation(i + 3)) {
        return false;
      }
      i += 4;
    } else {
      // Stray continuation bytes, C0 and C1 (overlong only) and F5..FF start no sequence.
      return false;
    }
  }
  return true;
}

}  // namespace quillon
