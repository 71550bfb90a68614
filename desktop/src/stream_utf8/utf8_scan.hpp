#pragma once

#include <cstddef>
#include <cstdint>

namespace quillon::stream_utf8 {

// What starts at a position of a byte range, by the rules of Table 3-7 of the
// Unicode Standard (well-formed UTF-8 byte sequences).
enum class SequenceKind : std::uint8_t {
  // A whole well-formed character of `length` bytes.
  kWellFormed,
  // An ill-formed sequence of `length` bytes: the maximal prefix of a
  // well-formed sequence found before the error, or one byte that cannot
  // start a sequence. It becomes one U+FFFD.
  kIllFormed,
  // The range ends after `length` bytes (1 to 3) that are a proper prefix of a
  // well-formed sequence: more bytes could still complete it.
  kIncomplete,
};

struct Sequence {
  SequenceKind kind;
  std::uint8_t length;
};

// Classifies the sequence that starts at `bytes[0]`; `available` is at least 1.
Sequence scan_sequence(const std::uint8_t* bytes, std::size_t available) noexcept;

// The length of the longest prefix of `bytes[0, size)` that is a run of whole
// well-formed characters.
std::size_t well_formed_prefix(const std::uint8_t* bytes, std::size_t size) noexcept;

struct LossyRun {
  std::size_t written;   // bytes of text written
  std::size_t consumed;  // input bytes decoded; the rest is an incomplete tail
};

// Writes the lossy decoding of `bytes[0, size)` to `text`, which has room for
// 3 * size bytes (the most it can need: 3 bytes of U+FFFD for every byte of
// input). Stops before a final incomplete sequence (1 to 3 bytes that more
// input could complete); every other ill-formed sequence becomes U+FFFD.
LossyRun decode_lossy(const std::uint8_t* bytes, std::size_t size, char* text) noexcept;

}  // namespace quillon::stream_utf8
