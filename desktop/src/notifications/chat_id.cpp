/*
 * Tests a chat name's length and dot forms, then its encoding, then its bytes.
 */
#include "notifications/chat_id.hpp"

#include "core/utf8.hpp"

namespace quillon {

bool is_valid_chat_id(std::string_view text) {
  constexpr std::size_t kMaxBytes = 256;
  if (text.empty() || text.size() > kMaxBytes || text == "." || text == "..")
    return false;
  // The scan below relies on this: in valid UTF-8 a C2 byte is followed by 80 to BF, so testing
  // the upper bound suffices.
  if (!is_valid_utf8(text))
    return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || byte == 0x7F || byte == '#' || byte == '/' || byte == '?' || byte == '\\')
      return false;
    // U+0080 to U+009F are the two-byte sequences C2 80 to C2 9F.
    if (byte == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9F)
      return false;
  }
  return true;
}

}  // namespace quillon
