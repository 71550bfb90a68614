#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace quillon {

// A UUID held as its 16 bytes.
class Uuid {
 public:
  using Bytes = std::array<std::uint8_t, 16>;

  explicit Uuid(const Bytes& bytes) : bytes_(bytes) {}

  // A version-4 UUID from the operating system's random source.
  static Uuid new_v4();

  // Accepts the simple (32 hex), hyphenated (8-4-4-4-12), braced
  // ({hyphenated}) and URN (urn:uuid:hyphenated) forms, hex digits and the
  // "urn:uuid:" prefix in either case. Any other text is refused.
  static Result<Uuid> parse(std::string_view text);

  // The version number stored in the UUID (4 for random UUIDs).
  int version() const { return bytes_[6] >> 4; }

  // 32 lowercase hex digits without hyphens.
  std::string simple() const;
  // The lowercase 8-4-4-4-12 form.
  std::string hyphenated() const;

  const Bytes& bytes() const { return bytes_; }
  friend bool operator==(const Uuid&, const Uuid&) = default;

 private:
  Bytes bytes_;
};

// Fills the buffer from the operating system's random source.
void fill_random(std::span<std::byte> buffer);

}  // namespace quillon
