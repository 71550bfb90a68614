#pragma once

namespace quillon {

// Builds the application on the shell, registers its state, commands, menu
// and hooks, and runs the event loop until the process exits. Returns the
// process exit status.
int run_application(int argc, char** argv);

}  // namespace quillon
