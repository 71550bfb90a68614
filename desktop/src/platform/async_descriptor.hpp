#pragma once

// A descriptor the async runtime reads from, or waits on, without blocking a
// thread: output pipes, the wake-up watch of a command's group, and a
// command's input pipe while it has no room. The implementation is the
// platform's own; this header picks it.
#if defined(__linux__)
#include "platform/linux/async_descriptor_linux.hpp"
#else
#error "no asynchronous descriptor for this platform"
#endif
