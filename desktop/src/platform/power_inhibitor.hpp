#pragma once

#include <memory>

#include "core/result.hpp"

namespace quillon::platform {

// A request that keeps the computer from going to sleep on its own while
// held. The display may still turn off and the user can still choose to
// suspend. One object holds at most one request; it is not thread-safe and is
// used by a single thread only (the keep-awake worker).
class PowerInhibitor {
 public:
  virtual ~PowerInhibitor() = default;

  // Asks the system to stay awake. The error names why the system refused or
  // could not be asked; callers treat every error the same way. Asking while
  // already held changes nothing and succeeds.
  virtual Status acquire() = 0;

  // Gives the request back. Doing so when nothing is held does nothing.
  virtual void release() = 0;
};

// The operating system's sleep inhibition. On Linux: the desktop portal's
// Inhibit when the portal is on the session bus, else systemd-logind's idle
// inhibitor on the system bus. The destructor releases what is held.
std::unique_ptr<PowerInhibitor> make_system_power_inhibitor();

}  // namespace quillon::platform
