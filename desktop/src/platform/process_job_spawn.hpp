#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/result.hpp"
#include "platform/process_job_fd.hpp"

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

}  // namespace quillon::platform
