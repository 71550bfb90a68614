#pragma once

#include <string_view>

#include "app/command_table.hpp"

namespace quillon::bench {

// The dispatcher runs only commands that a permission set admits, so the
// streaming command borrows an admitted name that the application's table
// does not use yet. Everything else about the call is the real path.
inline constexpr std::string_view kStreamCommand = "execute_pty_kill";
// The trivial synchronous command timed by the invoke round trip.
inline constexpr std::string_view kTrivialCommand = "get_command_stdin_support";

// The bench's table: the application's trivial command; a streaming
// command that sends args.count messages to the channel args.onEvent from a
// runtime thread, pausing while the channel is over its window as the
// stream reader does, then replies null; and the application's streamed
// commands, which run real processes.
CommandTable bench_commands();

}  // namespace quillon::bench
