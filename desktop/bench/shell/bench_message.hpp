#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace quillon::bench {

// The text of each streamed message: 4096 bytes of log-like output whose
// first eight characters are the message's index in decimal, so the page can
// tell a lost or reordered message.
inline constexpr std::size_t kMessageBytes = 4096;
std::string message_text(std::uint64_t index);

// The same message as the page receives it: the stream command's output
// event as JSON text.
std::string message_json(std::uint64_t index);
// Appends message_json(index) to `out` by patching a copy made once: the
// baseline spends no time on encoding that the shell path spends on another
// thread.
void append_message_json(std::string& out, std::uint64_t index);

}  // namespace quillon::bench
