#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "core/result.hpp"

namespace quillon::platform::cgroup {

// Asks the user's service manager (systemd, on the session bus) to create a
// transient scope unit named `unit` that holds process `pid`, with
// Delegate=yes, so that the process may divide its own cgroup. This moves
// that process (only it: its existing children stay where they are) into the
// scope's group. Waits until the manager reports the unit's start job done,
// at most `limit`. `bus_address` names the session bus; nothing means this
// session's own, and none at all is an error (no bus is started for it).
Status request_delegated_scope(const std::optional<std::string>& bus_address,
                               const std::string& unit, int pid, std::chrono::milliseconds limit);

}  // namespace quillon::platform::cgroup
