#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quillon {

// Turns one chunked byte stream (a process's standard output or error, a
// terminal's output) into text, so that the concatenation of everything it
// yields is exactly the lossy UTF-8 decoding of the whole stream: a chunk
// boundary inside a character never damages it, and each ill-formed sequence
// (maximal subpart, as the Unicode Standard and the WHATWG decoder define it)
// becomes one U+FFFD.
//
// Owned by the one reader of its stream; not thread-safe. Call decode() for
// every chunk in arrival order, then finish() once at the end of the stream.
class StreamUtf8Decoder {
 public:
  // The longest proper prefix of a UTF-8 sequence, hence the most bytes that
  // can be carried from one chunk to the next.
  static constexpr std::size_t kMaxCarried = 3;

  // Consumes a chunk and returns the text decoded so far, or nothing when that
  // text is empty. A chunk that yields nothing allocates nothing.
  std::optional<std::string> decode(std::span<const std::uint8_t> chunk);
  std::optional<std::string> decode(std::string_view chunk);

  // Ends the stream: one U+FFFD when bytes are still carried (the carry is
  // cleared), nothing otherwise.
  std::optional<std::string> finish();

  // How many bytes the previous chunks left incomplete (0 to 3).
  std::size_t pending_len() const noexcept { return pending_len_; }

 private:
  // Completes (or rejects) the carried sequence with the first bytes of
  // `chunk`; appends its text to `out` and returns how many chunk bytes it
  // used.
  std::size_t resume_carried(std::span<const std::uint8_t> chunk, std::string& out);

  // Decodes `rest` from `first_bad`, where an ill-formed or incomplete
  // sequence starts; `out` already ends with the well-formed bytes before it.
  // Appends to `out` and carries an incomplete tail.
  void decode_slow(std::span<const std::uint8_t> rest, std::size_t first_bad, std::string& out);

  // Keeps the start of a sequence for the next chunk (1 to 3 bytes).
  void carry(const std::uint8_t* bytes, std::size_t length);

  // The first pending_len_ bytes are a proper prefix of a well-formed
  // sequence that the previous chunk left incomplete.
  std::array<std::uint8_t, kMaxCarried> pending_{};
  std::uint8_t pending_len_ = 0;
};

}  // namespace quillon
