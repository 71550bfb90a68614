#pragma once

#include <stop_token>

#include "shell/shell.hpp"
#include "updates/update_flow.hpp"

namespace quillon {

// Asks through the shell's message dialogs from a thread other than the UI
// thread: the dialog is shown on the UI thread and the caller waits for the
// answer, or until `stop` is requested (the application is leaving), which
// counts as closing the dialog.
AskUser ask_through_shell(Shell& shell, std::stop_token stop);

}  // namespace quillon
