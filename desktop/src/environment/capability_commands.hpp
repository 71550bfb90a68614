#pragma once

namespace quillon {

// This build writes standard input to streamed commands.
inline bool command_stdin_support() {
  return true;
}

// Sign-in always goes through the system browser and the deep link; no local
// callback port is ever opened, so the page is told 0.
inline int dev_auth_port() {
  return 0;
}

}  // namespace quillon
