#include "stream_utf8/stream_utf8_decoder.hpp"

#include <algorithm>
#include <cstring>

#include "stream_utf8/ascii_copy.hpp"
#include "stream_utf8/utf8_scan.hpp"

namespace quillon {
namespace {

using stream_utf8::Sequence;
using stream_utf8::SequenceKind;

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// From this chunk length on, the bytes are copied into the text while they are
// checked (see copy_ascii_prefix); shorter chunks are checked first.
constexpr std::size_t kCopyWhileChecking = stream_utf8::kAsciiBlock;

inline const char* as_chars(const std::uint8_t* bytes) {
  return reinterpret_cast<const char*>(bytes);
}

}  // namespace

std::optional<std::string> StreamUtf8Decoder::decode(std::string_view chunk) {
  return decode(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(chunk.data()),
                                              chunk.size()));
}

std::optional<std::string> StreamUtf8Decoder::decode(std::span<const std::uint8_t> chunk) {
  if (chunk.empty()) {
    return std::nullopt;
  }
  // An empty std::string does not allocate, and text is only added when there
  // is some: a chunk that yields nothing is at most 3 bytes, and up to 15
  // bytes fit in the string itself.
  std::string out;
  if (pending_len_ != 0) {
    chunk = chunk.subspan(resume_carried(chunk, out));
  }
  std::size_t good = 0;
  if (chunk.size() >= kCopyWhileChecking) {
    // Most chunks are well-formed, so their bytes are copied into the text
    // while they are checked; the text is cut back to the well-formed prefix
    // if they are not.
    const std::size_t base = out.size();
    out.resize_and_overwrite(base + chunk.size(), [&](char* text, std::size_t) {
      char* destination = text + base;
      const std::size_t ascii =
          stream_utf8::copy_ascii_prefix(destination, chunk.data(), chunk.size());
      good = ascii;
      if (ascii < chunk.size()) {
        good += stream_utf8::well_formed_prefix(chunk.data() + ascii, chunk.size() - ascii);
        std::memcpy(destination + ascii, chunk.data() + ascii, good - ascii);
      }
      return base + good;
    });
  } else {
    good = stream_utf8::well_formed_prefix(chunk.data(), chunk.size());
    if (good == chunk.size() && out.empty()) {
      // Fast path for short chunks: the chunk's bytes are the text.
      if (chunk.empty()) {
        return std::nullopt;
      }
      return std::optional<std::string>(std::in_place, as_chars(chunk.data()), chunk.size());
    }
    out.append(as_chars(chunk.data()), good);
  }
  if (good < chunk.size()) {
    decode_slow(chunk, good, out);
  }
  if (out.empty()) {
    return std::nullopt;
  }
  return std::optional<std::string>(std::move(out));
}

std::optional<std::string> StreamUtf8Decoder::finish() {
  if (pending_len_ == 0) {
    return std::nullopt;
  }
  pending_len_ = 0;
  return std::optional<std::string>(std::in_place, kReplacement);
}

std::size_t StreamUtf8Decoder::resume_carried(std::span<const std::uint8_t> chunk,
                                              std::string& out) {
  const std::size_t carried = pending_len_;
  std::array<std::uint8_t, 4> buffer{};
  std::memcpy(buffer.data(), pending_.data(), carried);
  const std::size_t taken = std::min(chunk.size(), buffer.size() - carried);
  std::memcpy(buffer.data() + carried, chunk.data(), taken);
  const std::size_t length = carried + taken;
  pending_len_ = 0;

  const Sequence sequence = stream_utf8::scan_sequence(buffer.data(), length);
  switch (sequence.kind) {
    case SequenceKind::kWellFormed:
      // Only this first character comes from the buffer; the rest of the
      // chunk is decoded by the caller.
      out.append(as_chars(buffer.data()), sequence.length);
      return sequence.length - carried;
    case SequenceKind::kIllFormed:
      // The carried bytes are a valid prefix, so the error is at or after the
      // first chunk byte; a chunk byte that ended the sequence is decoded anew.
      out.append(kReplacement);
      return sequence.length > carried ? sequence.length - carried : 0;
    case SequenceKind::kIncomplete:
      // The whole chunk went into the buffer and the character still needs
      // more: carry it all (at most 3 bytes, since no sequence is longer
      // than 4).
      carry(buffer.data(), length);
      return taken;
  }
  return taken;
}

void StreamUtf8Decoder::decode_slow(std::span<const std::uint8_t> rest, std::size_t first_bad,
                                    std::string& out) {
  const std::span<const std::uint8_t> bad = rest.subspan(first_bad);
  const Sequence first = stream_utf8::scan_sequence(bad.data(), bad.size());
  if (first.kind == SequenceKind::kIncomplete) {
    // Nothing to add: no room is made, so a chunk that yields nothing
    // allocates nothing.
    carry(bad.data(), first.length);
    return;
  }
  // Room for the worst case keeps the loop free of growth checks; the text
  // is then cut to what was written.
  const std::size_t base = out.size();
  out.resize_and_overwrite(base + 3 * bad.size(), [&](char* text, std::size_t) {
    const stream_utf8::LossyRun run =
        stream_utf8::decode_lossy(bad.data(), bad.size(), text + base);
    if (run.consumed < bad.size()) {
      carry(bad.data() + run.consumed, bad.size() - run.consumed);
    }
    return base + run.written;
  });
}

void StreamUtf8Decoder::carry(const std::uint8_t* bytes, std::size_t length) {
  std::memcpy(pending_.data(), bytes, length);
  pending_len_ = static_cast<std::uint8_t>(length);
}

}  // namespace quillon
