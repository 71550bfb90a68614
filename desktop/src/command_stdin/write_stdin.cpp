#include "command_stdin/write_stdin.hpp"

#include <algorithm>
#include <variant>

namespace quillon::command_stdin {
namespace {

// Writes everything or returns the first failure.
Status write_all(platform::StdinPipe& pipe, std::span<const std::uint8_t> bytes) {
  std::size_t position = 0;
  while (position < bytes.size()) {
    const std::size_t length = std::min(kWriteChunk, bytes.size() - position);
    const platform::WriteOutcome outcome = pipe.write_some(bytes.subspan(position, length));
    if (const auto* accepted = std::get_if<platform::WriteAccepted>(&outcome)) {
      if (accepted->bytes == 0) {
        // A pipe that takes nothing would be retried forever.
        return fail(std::string(kWriteZero));
      }
      position += std::min(accepted->bytes, length);
    } else if (const auto* failed = std::get_if<platform::WriteFailed>(&outcome)) {
      return fail(failed->description);
    }
    // WriteInterrupted: nothing was written; the same bytes are tried again.
  }
  return {};
}

}  // namespace

Status write_stdin(std::unique_ptr<platform::StdinPipe> pipe, std::span<const std::uint8_t> bytes) {
  if (!pipe) {
    return fail(std::string(kStdinUnavailable));
  }
  Status written = write_all(*pipe, bytes);
  pipe->close();
  return written;
}

}  // namespace quillon::command_stdin
