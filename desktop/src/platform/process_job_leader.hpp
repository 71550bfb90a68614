#pragma once

#include <cstdint>
#include <string>

#include "core/result.hpp"
#include "platform/process_job_fd.hpp"

namespace quillon::platform {

// What a process handle (a pidfd of one of our children) says about the
// child's exit.
struct ChildExitStatus {
  enum class Kind : std::uint8_t {
    running,    // it has not exited
    exited,     // it exited; exit_code is valid
    collected,  // its exit was already collected (by us or by another waiter)
    failed,     // the query failed; error says why
  };
  Kind kind = Kind::failed;
  std::int32_t exit_code = 0;  // the exit status, or 128 + the signal that ended it
  std::string error;
};

// Collects the child's exit if it has exited, without waiting. After an
// `exited` answer the process is gone and later queries say `collected`.
ChildExitStatus collect_child_exit(int pidfd);

// Reads whether the child has exited without collecting it.
ChildExitStatus peek_child_exit(int pidfd);

// Ends the process of the handle at once (SIGKILL). A process that has
// already exited counts as success.
Status kill_process_handle(int pidfd);

// Halts the process of the handle (SIGSTOP): it runs no instruction until it
// is killed or continued. A process that has already exited counts as success.
Status halt_process_handle(int pidfd);

// A second descriptor for the same open handle, close-on-exec.
Result<OwnedFd> duplicate_fd(int fd);

}  // namespace quillon::platform
