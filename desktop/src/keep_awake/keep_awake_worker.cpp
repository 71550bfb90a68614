#include "keep_awake/keep_awake_worker.hpp"

#include <optional>
#include <type_traits>
#include <utility>

#include "keep_awake/keep_awake_worker_state.hpp"

namespace quillon {

void run_keep_awake_worker(KeepAwakeWorkerParts parts) {
  KeepAwakeWorkerState state(*parts.power, parts.grace_period);
  std::optional<KeepAwakeClock::TimePoint> deadline;
  for (;;) {
    auto received = parts.receiver.receive(deadline);
    if (std::holds_alternative<KeepAwakeReceiver::AllSendersGone>(received)) {
      state.release_at_exit();
      return;
    }
    if (auto* message = std::get_if<KeepAwakeReceiver::Message>(&received)) {
      if (auto* shutdown = std::get_if<Shutdown>(&message->message)) {
        state.release_at_exit();
        shutdown->acknowledge.set_value();
        return;
      }
      const auto now = parts.clock->now();
      std::visit(
          [&](auto& event) {
            using Event = std::decay_t<decltype(event)>;
            if constexpr (std::is_same_v<Event, ActivityStarted>)
              state.activity_started(now);
            if constexpr (std::is_same_v<Event, ActivityEnded>)
              state.activity_ended(now);
            if constexpr (std::is_same_v<Event, ActivityTouched>)
              state.activity_touched(now);
            if constexpr (std::is_same_v<Event, SetEnabled>)
              state.set_enabled(event.enabled);
          },
          message->message);
    }
    deadline = state.tick(parts.clock->now());
  }
}

}  // namespace quillon
