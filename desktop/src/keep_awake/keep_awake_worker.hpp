#pragma once

#include <chrono>
#include <memory>

#include "keep_awake/keep_awake_clock.hpp"
#include "keep_awake/keep_awake_queue.hpp"
#include "platform/power_inhibitor.hpp"

namespace quillon {

// Everything the keep-awake worker thread owns while it runs.
struct KeepAwakeWorkerParts {
  KeepAwakeReceiver receiver;
  std::unique_ptr<platform::PowerInhibitor> power;  // asked by this thread only
  std::shared_ptr<KeepAwakeClock> clock;
  std::chrono::milliseconds grace_period;
};

// The worker loop: waits for the next message, or for the deadline the last
// tick returned, applies the message, and ticks. Returns after a Shutdown
// message has been acknowledged, or once every sender is gone; either way
// the power request has been released.
void run_keep_awake_worker(KeepAwakeWorkerParts parts);

}  // namespace quillon
