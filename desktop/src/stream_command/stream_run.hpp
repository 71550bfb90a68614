#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "process_job/process_job.hpp"
#include "shell/output_channel.hpp"
#include "stream_lifecycle/stream_lifecycle.hpp"

namespace quillon::stream_run {

// How the race between a command's run and its stop watch ended.
struct Exited {
  std::int32_t code;
};
struct ProcessError {
  std::string text;  // without the "Process error: " prefix
};
struct DeliveryFailed {};
struct TimedOut {};
struct StopRequested {
  StopRequestSource source;
};
using RaceResult = std::variant<Exited, ProcessError, DeliveryFailed, TimedOut, StopRequested>;

struct RunInputs {
  process_job::ChildPipes pipes;
  process_job::Leader* leader = nullptr;
  // Bytes for standard input, or nothing when the command has none.
  std::optional<std::vector<std::uint8_t>> stdin_bytes;
  OutputChannel channel;
  std::shared_ptr<StopCell> stop_request;
  std::chrono::milliseconds limit;  // counted from the start of the race
};

// Runs the command's output forwarding, input writing and exit wait against
// its time limit and its stop watch, until the first of them ends.
boost::asio::awaitable<RaceResult> race(RunInputs inputs);

}  // namespace quillon::stream_run
