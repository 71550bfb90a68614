#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace quillon::testing {

// The lossy UTF-8 decoding of a whole byte stream, written as the byte-by-byte
// state machine of the WHATWG Encoding Standard's UTF-8 decoder, which
// substitutes maximal subparts exactly as the Unicode Standard recommends. It
// shares nothing with the production decoder on purpose: it is the oracle the
// tests compare against.
inline std::string reference_lossy_decode(std::span<const std::uint8_t> bytes) {
  const std::string replacement = "\xEF\xBF\xBD";
  std::string out;
  std::string sequence;  // the bytes of the character being read
  int bytes_needed = 0;
  int bytes_seen = 0;
  std::uint8_t lower = 0x80;
  std::uint8_t upper = 0xBF;
  std::size_t i = 0;
  while (i < bytes.size()) {
    const std::uint8_t byte = bytes[i];
    if (bytes_needed == 0) {
      ++i;
      if (byte <= 0x7F) {
        out.push_back(static_cast<char>(byte));
      } else if (byte >= 0xC2 && byte <= 0xDF) {
        bytes_needed = 1;
        sequence.assign(1, static_cast<char>(byte));
      } else if (byte >= 0xE0 && byte <= 0xEF) {
        if (byte == 0xE0)
          lower = 0xA0;
        if (byte == 0xED)
          upper = 0x9F;
        bytes_needed = 2;
        sequence.assign(1, static_cast<char>(byte));
      } else if (byte >= 0xF0 && byte <= 0xF4) {
        if (byte == 0xF0)
          lower = 0x90;
        if (byte == 0xF4)
          upper = 0x8F;
        bytes_needed = 3;
        sequence.assign(1, static_cast<char>(byte));
      } else {
        out += replacement;
      }
      continue;
    }
    if (byte < lower || byte > upper) {
      // The sequence so far is one error; the byte is looked at again as the
      // start of something new (it is not consumed).
      bytes_needed = 0;
      bytes_seen = 0;
      lower = 0x80;
      upper = 0xBF;
      out += replacement;
      continue;
    }
    ++i;
    lower = 0x80;
    upper = 0xBF;
    sequence.push_back(static_cast<char>(byte));
    ++bytes_seen;
    if (bytes_seen == bytes_needed) {
      out += sequence;
      bytes_needed = 0;
      bytes_seen = 0;
    }
  }
  if (bytes_needed != 0) {
    out += replacement;
  }
  return out;
}

}  // namespace quillon::testing
