#include "core/json_string.hpp"

#include <array>
#include <cstdint>

#if defined(__GNUC__) && defined(__x86_64__)
#define QUILLON_JSON_STRING_X86 1
#include <emmintrin.h>
#endif

namespace quillon {
namespace {

constexpr std::array<bool, 256> kNeedsEscape = [] {
  std::array<bool, 256> table{};
  for (int byte = 0; byte < 0x20; ++byte)
    table[byte] = true;
  table['"'] = true;
  table['\\'] = true;
  return table;
}();

// The position of the first byte from `at` on that needs an escape, or the
// size of the text when none does.
std::size_t next_escape(std::string_view text, std::size_t at) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const std::size_t size = text.size();
#if QUILLON_JSON_STRING_X86
  // SSE2 is part of x86-64: sixteen bytes per step, a byte needing an
  // escape being a quotation mark, a backslash or at most 0x1F.
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i last_control = _mm_set1_epi8(0x1F);
  for (; at + 16 <= size; at += 16) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + at));
    const __m128i special =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(block, quote), _mm_cmpeq_epi8(block, backslash)),
                     _mm_cmpeq_epi8(_mm_min_epu8(block, last_control), block));
    if (const int mask = _mm_movemask_epi8(special); mask != 0)
      return at + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
  }
#endif
  for (; at < size; ++at) {
    if (kNeedsEscape[bytes[at]])
      return at;
  }
  return size;
}

void append_escape(std::string& out, char byte) {
  switch (byte) {
    case '"':
      out += "\\\"";
      return;
    case '\\':
      out += "\\\\";
      return;
    case '\b':
      out += "\\b";
      return;
    case '\f':
      out += "\\f";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    default: {
      constexpr const char* kHex = "0123456789abcdef";
      const auto value = static_cast<std::uint8_t>(byte);
      const char escape[] = {'\\', 'u', '0', '0', kHex[value >> 4], kHex[value & 0xF]};
      out.append(escape, sizeof escape);
    }
  }
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
  out.push_back('"');
  std::size_t at = 0;
  for (;;) {
    const std::size_t special = next_escape(text, at);
    out.append(text.data() + at, special - at);
    if (special == text.size())
      break;
    append_escape(out, text[special]);
    at = special + 1;
  }
  out.push_back('"');
}

}  // namespace quillon
