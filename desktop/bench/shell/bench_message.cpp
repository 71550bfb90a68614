/*
 * Makes messages of a fixed size that differ only in the eight digits at their start, as text or
 * as a JSON event.
 */
#include "bench_message.hpp"

#include <fmt/format.h>

#include "shell/output_channel.hpp"
#include "stream_command/stream_event.hpp"

namespace quillon::bench {
namespace {

std::string index_digits(std::uint64_t index) {
  // Always eight digits, so every message has the same length: 42 gives "00000042", and
  // 100,000,000 wraps to "00000000".
  return fmt::format("{:08d}", index % 100'000'000);
}

const std::string& filler() {
  static const std::string text = [] {
    static const std::string kLine =
        "2024-05-01T12:00:00Z INFO build step 42/97: compiling src/module.cpp -O2 -g\n";
    std::string bytes;
    while (bytes.size() < kMessageBytes)
      bytes += kLine;
    bytes.resize(kMessageBytes);
    return bytes;
  }();
  return text;
}

}  // namespace

std::string message_text(std::uint64_t index) {
  std::string text = filler();
  const std::string prefix = index_digits(index);
  text.replace(0, prefix.size(), prefix);
  return text;
}

std::string message_json(std::uint64_t index) {
  return stream_event::output_json("stdout", message_text(index));
}

void append_message_json(std::string& out, std::uint64_t index) {
  static const std::string first = message_json(0);
  // The 8 is the length of "data":" with its quotes, so this is the offset of the text's first
  // digit. Digits need no JSON escaping, which lets them be overwritten in place.
  static const std::size_t digits_at = first.find("\"data\":\"") + 8;
  const std::size_t start = out.size();
  out += first;
  const std::string digits = index_digits(index);
  out.replace(start + digits_at, digits.size(), digits);
}

}  // namespace quillon::bench
