#pragma once

#include <functional>
#include <vector>

#include "bridge/command.hpp"

namespace quillon {

// `execute_authorized_pty_create`, `_input`, `_resize`, `_kill` and
// `execute_pty_kill`, run against the registered PtyManager. `approved`
// gives, when a call starts, what is told of each approval (keep-awake);
// it may be empty.
std::vector<CommandEntry> pty_commands(std::function<std::function<void()>(AppContext&)> approved);

}  // namespace quillon
