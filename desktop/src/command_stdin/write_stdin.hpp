#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/result.hpp"
#include "platform/stdin_pipe.hpp"

namespace quillon::command_stdin {

// The most bytes handed to one write.
inline constexpr std::size_t kWriteChunk = 2097152;

inline constexpr std::string_view kStdinUnavailable = "Command stdin unavailable";
// The description of a write that accepted no bytes (the write-zero kind).
inline constexpr std::string_view kWriteZero = "failed to write whole buffer";

// Writes the prepared bytes to a process's input pipe and then closes it, so
// the process sees end of input. Blocks until everything is written
// or the write fails: run it where blocking is allowed.
//
// Takes the pipe: it is closed before the call returns whatever the outcome
// (after the last byte on success; on failure the run is over and nothing
// more will be written). A null pipe fails with "Command stdin unavailable".
// Other failures carry the description of the failed write (for example
// "Broken pipe" when the process exited or closed its input early); the
// caller reports them as "Process error: " followed by that description.
Status write_stdin(std::unique_ptr<platform::StdinPipe> pipe, std::span<const std::uint8_t> bytes);

// The same without blocking a thread: runs on the calling coroutine's
// executor, takes what the pipe accepts at once and otherwise waits for
// room through the reactor, so one command's input never waits for another
// command's, and nothing blocks the program's exit. Cancelled, it stops
// writing, closes the pipe and reports success: the run it belongs to is
// over.
boost::asio::awaitable<Status> async_write_stdin(std::unique_ptr<platform::OsStdinPipe> pipe,
                                                 std::vector<std::uint8_t> bytes);

}  // namespace quillon::command_stdin
