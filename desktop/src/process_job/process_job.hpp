#pragma once

// Process-tree control for streamed commands: every command runs inside its
// own job from its very first instruction, so that a stop ends the whole tree
// the command started and can be confirmed. The portable contract lives here;
// backends implement it with the platform's primitives.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "platform/owned_fd.hpp"

namespace quillon::process_job {

// What to start: the program, its arguments (without the program name), the
// working folder, the variables set on top of the application's own
// environment, and whether standard input is a new pipe (otherwise it is
// inherited). Standard output and standard error are always new pipes.
struct CommandLine {
  std::string program;
  std::vector<std::string> arguments;
  std::optional<std::string> working_directory;
  std::vector<std::pair<std::string, std::string>> environment_overrides;
  bool pipe_stdin = false;
};

// An owned file descriptor (or -1), closed exactly once. The platform layer
// hands its descriptors over in this type, so it is defined there.
using OwnedFd = platform::OwnedFd;

// The parent's ends of the child's pipes.
struct ChildPipes {
  OwnedFd stdin_write;  // only when CommandLine::pipe_stdin
  OwnedFd stdout_read;
  OwnedFd stderr_read;
};

// How waiting for the leader ended.
struct LeaderExit {
  enum class Kind : std::uint8_t { exited, wait_failed, timed_out };
  Kind kind = Kind::wait_failed;
  std::int32_t exit_code = 0;  // exited: the status, or 128 + signal number
  std::string error;           // wait_failed: the operating system's text
};

// The leader's state, read without waiting (Leader::probe).
enum class LeaderState : std::uint8_t { signaled, unsignaled, handle_unavailable, probe_failed };
std::string_view leader_state_name(LeaderState state);

// The awaitables below wait for two things at once (an exit or a group's
// state against a time limit). Like every awaitable of the runtime they must
// run on an executor that runs one handler at a time, such as the strand
// each command runs on: Asio's "wait for either" joins are not safe between
// threads.

// The process the application started for a command (the shell). Owned by
// the command's task; its handle is released when the object goes.
class Leader {
 public:
  virtual ~Leader() = default;
  virtual int pid() const = 0;
  // Waits for the leader to exit, at most `limit` when given. Asynchronous on
  // `executor`; never blocks a runtime thread.
  virtual boost::asio::awaitable<LeaderExit> wait(
      boost::asio::any_io_executor executor, std::optional<std::chrono::milliseconds> limit) = 0;
  // Immediate.
  virtual LeaderState probe() = 0;
  // Ends a leader that is in no job (exit code 1 semantics; failures ignored).
  virtual void terminate() = 0;
};

// One command's job. Destroying it closes the job without terminating its
// processes: background processes of a command that exited normally keep
// running, and their group is removed once it empties.
class StreamJob {
 public:
  virtual ~StreamJob() = default;
  // The tree half of a stop: terminates every process of the job, then
  // confirms that none is left, within `deadline` (2 seconds in the product).
  // Returns whether the tree is confirmed stopped.
  virtual boost::asio::awaitable<bool> terminate_and_confirm(
      boost::asio::any_io_executor executor, std::chrono::milliseconds deadline) = 0;
};

enum class SpawnKind : std::uint8_t {
  controlled,      // in its job and running
  not_controlled,  // in its job, but not confirmed released exactly once (see resumed)
  not_assigned,    // the job refused it; it never ran
  failed,          // nothing was started
};

struct SpawnResult {
  SpawnKind kind = SpawnKind::failed;
  bool resumed = false;            // not_controlled: it may be running outside control
  std::unique_ptr<StreamJob> job;  // controlled and not_controlled
  std::unique_ptr<Leader> leader;  // all but failed
  ChildPipes pipes;                // all but failed
  std::string error;               // failed: "Failed to spawn: " + description
};

// A way of running commands under stop control. One per process.
class ProcessJobBackend {
 public:
  virtual ~ProcessJobBackend() = default;
  virtual std::string_view name() const = 0;
  // Starts the command inside a new job. Quick system calls only: it runs
  // with the stream registry lock held. `executor` is the one the command
  // runs on; what the job still does after its command (removing what held
  // it once its last process ends) runs there too.
  virtual SpawnResult spawn_under_job(const CommandLine& command,
                                      const boost::asio::any_io_executor& executor) = 0;
};

// The backend of this machine, chosen once (and logged once) on first use;
// the application makes that use at start-up.
ProcessJobBackend& system_backend();

// `CleanupReport`: what a stop confirmed.
struct CleanupReport {
  bool tree_confirmed = false;
  LeaderExit leader;
};

// `StopCleanupFailure`.
enum class StopCleanupFailure : std::uint8_t {
  tree_unconfirmed,
  leader_wait_timed_out,
  leader_wait_failed,
  tree_and_leader_wait_timed_out,
  tree_and_leader_wait_failed,
};
std::string_view stop_cleanup_failure_name(StopCleanupFailure failure);

// Nothing when the report confirms both the tree and the leader's exit.
std::optional<StopCleanupFailure> classify_cleanup(const CleanupReport& report);

// The phase byte a stop cleanup reports while it runs: the marker with both
// pending bits at its start, the tree bit cleared when the tree half ends and
// the leader bit when the leader half ends.
namespace stop_phase {
inline constexpr std::uint8_t kMarker = 8;
inline constexpr std::uint8_t kTreePending = 1;
inline constexpr std::uint8_t kLeaderPending = 2;
inline constexpr std::uint8_t kStarted = kMarker | kTreePending | kLeaderPending;
}  // namespace stop_phase
using OwnerPhaseCell = std::shared_ptr<std::atomic<std::uint8_t>>;

// `stop_cleanup`: the tree half (when there is a job) and the leader half
// (at most 5 seconds from the start) run at once; both are awaited. Without
// a job the leader is terminated directly and the tree counts as confirmed.
boost::asio::awaitable<CleanupReport> stop_cleanup(boost::asio::any_io_executor executor,
                                                   StreamJob* job, Leader& leader,
                                                   OwnerPhaseCell phase);

// The limits of a stop cleanup. The product uses the defaults; tests shorten
// them.
struct StopCleanupLimits {
  std::chrono::milliseconds tree_deadline{2000};  // for the tree half
  std::chrono::milliseconds leader_limit{5000};   // for the leader, from the cleanup's start
};
boost::asio::awaitable<CleanupReport> stop_cleanup(boost::asio::any_io_executor executor,
                                                   StreamJob* job, Leader& leader,
                                                   OwnerPhaseCell phase, StopCleanupLimits limits);

}  // namespace quillon::process_job
