/*
 * Makes random UUIDs and converts between their text forms and 16 bytes. Parsing picks the form by
 * the length of the text, strips the braces or the URN prefix and leaves the digits to one shared
 * reader. Formatting cuts the plain hex digits into groups.
 */
#include <sodium.h>

#include <cstddef>
#include <span>

#include "core/ascii.hpp"
#include "core/encoding.hpp"
#include "core/uuid.hpp"

namespace quillon {
namespace {

constexpr std::string_view kUrnPrefix = "urn:uuid:";

// Only `text` is lowered, so `prefix` must already be in lower case.
bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size())
    return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (ascii_lower(text[i]) != prefix[i])
      return false;
  }
  return true;
}

// Reads 32 hex digits, skipping hyphens exactly at the positions of the
// 8-4-4-4-12 form when `hyphenated` is set.
Result<Uuid> parse_digits(std::string_view text, bool hyphenated) {
  static constexpr std::size_t kHyphens[] = {8, 13, 18, 23};
  Uuid::Bytes bytes{};
  std::size_t nibble = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (hyphenated &&
        (i == kHyphens[0] || i == kHyphens[1] || i == kHyphens[2] || i == kHyphens[3])) {
      if (text[i] != '-')
        return fail("invalid UUID");
      continue;
    }
    auto value = hex_digit_value(text[i]);
    // The count is checked before the write, which keeps nibble / 2 within the 16 bytes.
    if (!value || nibble >= 32)
      return fail("invalid UUID");
    // The even nibble is the high half: "a7" gives 0xA0 and then 0xA7, which relies on the bytes
    // starting as zero.
    bytes[nibble / 2] =
        static_cast<std::uint8_t>(bytes[nibble / 2] | (*value << (nibble % 2 ? 0 : 4)));
    ++nibble;
  }
  if (nibble != 32)
    return fail("invalid UUID");
  return Uuid(bytes);
}

}  // namespace

Uuid Uuid::new_v4() {
  Bytes bytes{};
  fill_random(std::as_writable_bytes(std::span(bytes)));
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x40);  // version 4
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80);  // RFC 4122 variant
  return Uuid(bytes);
}

Result<Uuid> Uuid::parse(std::string_view text) {
  // The accepted lengths 32, 36, 38 and 45 differ, so no text is tried in two forms.
  if (text.size() == 32)
    return parse_digits(text, false);
  if (text.size() == 36)
    return parse_digits(text, true);
  if (text.size() == 38 && text.front() == '{' && text.back() == '}') {
    return parse_digits(text.substr(1, 36), true);
  }
  if (text.size() == kUrnPrefix.size() + 36 && starts_with_ignoring_case(text, kUrnPrefix)) {
    return parse_digits(text.substr(kUrnPrefix.size()), true);
  }
  return fail("invalid UUID");
}

std::string Uuid::simple() const {
  return to_lower_hex(bytes_);
}

std::string Uuid::hyphenated() const {
  std::string simple_text = simple();
  return simple_text.substr(0, 8) + '-' + simple_text.substr(8, 4) + '-' +
         simple_text.substr(12, 4) + '-' + simple_text.substr(16, 4) + '-' + simple_text.substr(20);
}

// The static local initialises the library on the first call, once even when several threads
// arrive together.
void fill_random(std::span<std::byte> buffer) {
  // randombytes_buf reads the kernel's random source and never fails once
  // the library is initialised; initialising twice is harmless.
  static const int initialised = sodium_init();
  (void)initialised;
  randombytes_buf(buffer.data(), buffer.size());
}

}  // namespace quillon
