#include "authorization/unicode_text.hpp"

#include <optional>

namespace quillon::authorization {
namespace {

// Decodes the character that starts at `position` and moves past it, or
// returns nothing (leaving `position` unchanged) when the bytes there are not
// a well-formed UTF-8 sequence.
std::optional<char32_t> decode_next(std::string_view text, std::size_t& position) {
  const auto byte_at = [&](std::size_t index) { return static_cast<unsigned char>(text[index]); };
  const unsigned char lead = byte_at(position);
  if (lead < 0x80) {
    ++position;
    return lead;
  }
  std::size_t length = 0;
  char32_t code_point = 0;
  char32_t smallest = 0;
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2;
    code_point = lead & 0x1fu;
    smallest = 0x80;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3;
    code_point = lead & 0x0fu;
    smallest = 0x800;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4;
    code_point = lead & 0x07u;
    smallest = 0x10000;
  } else {
    return std::nullopt;
  }
  if (text.size() - position < length) {
    return std::nullopt;
  }
  for (std::size_t offset = 1; offset < length; ++offset) {
    const unsigned char next = byte_at(position + offset);
    if ((next & 0xc0) != 0x80) {
      return std::nullopt;
    }
    code_point = (code_point << 6) | (next & 0x3fu);
  }
  const bool surrogate = code_point >= 0xd800 && code_point <= 0xdfff;
  if (code_point < smallest || surrogate || code_point > 0x10ffff) {
    return std::nullopt;
  }
  position += length;
  return code_point;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f ||
         c == 0x3000;
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
  std::size_t position = 0;
  while (position < text.size()) {
    if (!decode_next(text, position)) {
      return false;
    }
  }
  return true;
}

std::string_view trim_unicode_white_space(std::string_view text) {
  // One forward pass: the kept part runs from the first character that is not
  // white space to the end of the last such character.
  std::size_t keep_begin = text.size();
  std::size_t keep_end = 0;
  std::size_t position = 0;
  while (position < text.size()) {
    const std::size_t start = position;
    const auto code_point = decode_next(text, position);
    if (!code_point) {
      // Not valid UTF-8 after all: step over the byte and keep it.
      position = start + 1;
    } else if (is_white_space(*code_point)) {
      continue;
    }
    if (keep_begin == text.size()) {
      keep_begin = start;
    }
    keep_end = position;
  }
  if (keep_begin >= keep_end) {
    return {};
  }
  return text.substr(keep_begin, keep_end - keep_begin);
}

}  // namespace quillon::authorization
