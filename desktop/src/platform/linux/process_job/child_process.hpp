#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/result.hpp"
#include "platform/owned_fd.hpp"
#include "process_job/process_job.hpp"

namespace quillon::platform {

// Everything a new command process needs, prepared before the process
// exists: the child may run only async-signal-safe code until it executes the
// program, so it must not build strings or allocate.
struct ChildSpec {
  // The program as the command names it; it becomes the first argument too.
  std::string program;
  // The arguments after the program name.
  std::vector<std::string> arguments;
  // The complete environment of the child, "NAME=value" entries.
  std::vector<std::string> environment;
  // The folder the child changes to before it executes the program.
  std::optional<std::string> working_directory;
  // Standard input becomes a new pipe; otherwise the application's own is
  // inherited.
  bool pipe_stdin = false;
  // A cgroup v2 directory descriptor: the child is created inside that group
  // (it runs no instruction anywhere else). -1: the application's group.
  int cgroup_fd = -1;
  // The child leads a new process group, numbered by its own process id.
  bool new_process_group = false;
  // The child (and the program it executes) adopts the orphans of its
  // descendants instead of leaving them to init.
  bool child_subreaper = false;
};

// A started child. The caller owns the descriptors and must collect the
// child's exit through `pidfd`.
struct SpawnedChild {
  int pid = -1;
  OwnedFd pidfd;        // the child's process handle
  OwnedFd stdin_write;  // only with ChildSpec::pipe_stdin
  OwnedFd stdout_read;
  OwnedFd stderr_read;
};

// Starts the child. When it cannot be started (no such program, no such
// working folder, out of resources, a NUL character in any of its texts),
// nothing is left running or unreaped and the error is the operating
// system's description of the failure, for example "No such file or
// directory".
Result<SpawnedChild> spawn_child(const ChildSpec& spec);

// The application's own environment, "NAME=value" entries.
std::vector<std::string> current_environment();

// Creates a child inside the cgroup of `cgroup_fd` that exits at once, and
// collects it: whether this kernel lets us place new processes there.
Status probe_clone_into_cgroup(int cgroup_fd);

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

// A second descriptor for the same open handle, close-on-exec.
Result<OwnedFd> duplicate_fd(int fd);

}  // namespace quillon::platform

namespace quillon::process_job {

// The child to start for a command line: its program and arguments, and the
// environment `base` (the application's own) with the command's variables
// set on top, each replacing a variable of the same name. The backends add
// how the child is held (its group, its process group).
platform::ChildSpec child_spec(const CommandLine& command, std::vector<std::string> base);

// The text of a failed spawn.
std::string spawn_error(const std::string& description);

// A spawned child under the stop control of `job`: its leader awaited
// through the child's process descriptor, and its pipe ends.
SpawnResult controlled_spawn(std::unique_ptr<StreamJob> job, platform::SpawnedChild child);

}  // namespace quillon::process_job
