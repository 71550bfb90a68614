#include "core/encoding.hpp"

#include <sodium.h>

namespace quillon {
namespace {

bool is_base64_character(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '/' || c == '=';
}

}  // namespace

Result<std::vector<std::uint8_t>> decode_base64_strict(std::string_view text) {
  static const int initialised = sodium_init();
  (void)initialised;
  // The library's decoder takes some bytes above 0x7F for alphabet
  // characters ("aGVsbG8gd29yb\xB7Q=" decodes); only the alphabet and the
  // padding character may reach it.
  for (char c : text) {
    if (!is_base64_character(c))
      return fail("invalid base64");
  }
  // Four characters carry at most three bytes.
  std::vector<std::uint8_t> bytes(text.size() / 4 * 3 + 3);
  std::size_t decoded_length = 0;
  const char* end = nullptr;
  // With no characters to ignore, the ORIGINAL variant refuses white space,
  // the URL-safe alphabet, missing or extra padding and non-zero trailing
  // bits. It stops at the first character it cannot use, so the end pointer
  // must reach the end of the text too.
  int status = sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr,
                                 &decoded_length, &end, sodium_base64_VARIANT_ORIGINAL);
  if (status != 0 || end != text.data() + text.size()) {
    return fail("invalid base64");
  }
  bytes.resize(decoded_length);
  return bytes;
}

std::string encode_base64(std::span<const std::uint8_t> bytes) {
  std::string text(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(text.data(), text.size(), bytes.data(), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  text.resize(text.size() - 1);  // the encoder writes a terminating NUL
  return text;
}

std::string to_lower_hex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (std::uint8_t byte : bytes) {
    text.push_back(kDigits[byte >> 4]);
    text.push_back(kDigits[byte & 0x0f]);
  }
  return text;
}

}  // namespace quillon
