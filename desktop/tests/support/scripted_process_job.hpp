#pragma once

// A process-tree control backend whose results the test decides, for the
// branches a real Linux machine never produces (a job that refuses the child,
// a child that may have run outside control) and for stop cleanups whose
// halves must end in a chosen order or never.
//
// Everything here is safe to use from a multi-threaded runtime: the scripted
// waits look at atomic flags every millisecond instead of sharing timers
// across threads.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "process_job/process_job.hpp"

namespace quillon::testing {

// A point where a scripted wait stays until the test opens it.
class ScriptGate {
 public:
  void open() { open_.store(true); }
  bool is_open() const { return open_.load(); }

 private:
  std::atomic<bool> open_{false};
};

// How a scripted leader behaves.
struct ScriptedLeaderScript {
  int pid = 4242;
  // wait() ends with `exit` this long after its call; never when empty (then
  // only its limit or a terminate ends it).
  std::optional<std::chrono::milliseconds> exits_after = std::chrono::milliseconds(0);
  // Also keeps wait() from ending until the gate is open (limits still apply).
  std::shared_ptr<ScriptGate> gate;
  // What wait() returns when the leader ends on its own: exited with a code,
  // or a failed wait.
  process_job::LeaderExit exit{.kind = process_job::LeaderExit::Kind::exited, .exit_code = 0};
  // Whether terminate() ends it, and with which code.
  bool exits_on_terminate = true;
  std::int32_t terminated_exit_code = 1;
  // What probe() answers.
  process_job::LeaderState probe = process_job::LeaderState::signaled;
};

// What a test can read about a scripted leader, also after it is gone.
struct ScriptedLeaderRecord {
  std::atomic<int> wait_calls{0};
  std::atomic<int> terminate_calls{0};
  std::atomic<int> probe_calls{0};
};

class ScriptedLeader final : public process_job::Leader {
 public:
  explicit ScriptedLeader(
      ScriptedLeaderScript script,
      std::shared_ptr<ScriptedLeaderRecord> record = std::make_shared<ScriptedLeaderRecord>());

  int pid() const override { return script_.pid; }
  boost::asio::awaitable<process_job::LeaderExit> wait(
      boost::asio::any_io_executor executor,
      std::optional<std::chrono::milliseconds> limit) override;
  process_job::LeaderState probe() override;
  void terminate() override;

  const std::shared_ptr<ScriptedLeaderRecord>& record() const { return record_; }

 private:
  ScriptedLeaderScript script_;
  std::shared_ptr<ScriptedLeaderRecord> record_;
  std::atomic<bool> terminated_{false};
};

// How a scripted job behaves.
struct ScriptedJobScript {
  bool confirms = true;  // what terminate_and_confirm answers when it ends in time
  std::chrono::milliseconds takes{0};
  // Also keeps terminate_and_confirm from ending until the gate is open; the
  // deadline still applies (then it answers false).
  std::shared_ptr<ScriptGate> gate;
  // The leader that the job's termination ends, as a real job ends its
  // leader. Not owned.
  ScriptedLeader* leader = nullptr;
};

struct ScriptedJobRecord {
  std::atomic<int> terminate_calls{0};
  std::atomic<bool> destroyed{false};
};

class ScriptedJob final : public process_job::StreamJob {
 public:
  explicit ScriptedJob(ScriptedJobScript script, std::shared_ptr<ScriptedJobRecord> record =
                                                     std::make_shared<ScriptedJobRecord>());
  ~ScriptedJob() override;

  boost::asio::awaitable<bool> terminate_and_confirm(boost::asio::any_io_executor executor,
                                                     std::chrono::milliseconds deadline) override;

  const std::shared_ptr<ScriptedJobRecord>& record() const { return record_; }

 private:
  ScriptedJobScript script_;
  std::shared_ptr<ScriptedJobRecord> record_;
};

// One scripted spawn.
struct ScriptedSpawn {
  process_job::SpawnKind kind = process_job::SpawnKind::controlled;
  bool resumed = false;
  std::string error = "Failed to spawn: scripted failure";  // failed only
  ScriptedLeaderScript leader;
  // The job's leader is the spawned leader when the job script names none.
  ScriptedJobScript job;
  // The child's ends of its output pipes are closed at once, so the parent
  // reads end of file; otherwise the test writes to them (child_ends()).
  bool close_output = true;
};

// The child's side of a scripted spawn's pipes.
struct ScriptedChildEnds {
  process_job::OwnedFd stdin_read;  // when the command asked for a stdin pipe
  process_job::OwnedFd stdout_write;
  process_job::OwnedFd stderr_write;
};

// What the backend did for one spawn.
struct ScriptedSpawnRecord {
  process_job::CommandLine command;
  std::shared_ptr<ScriptedLeaderRecord> leader;  // null for failed
  std::shared_ptr<ScriptedJobRecord> job;        // null without a job
  std::shared_ptr<ScriptedChildEnds> child_ends;
};

class ScriptedBackend final : public process_job::ProcessJobBackend {
 public:
  std::string_view name() const override { return "scripted"; }
  // Answers with the next queued script, or a controlled spawn whose leader
  // exits with 0 at once when the queue is empty.
  process_job::SpawnResult spawn_under_job(const process_job::CommandLine& command,
                                           const boost::asio::any_io_executor& executor) override;

  void push(ScriptedSpawn spawn);
  std::vector<ScriptedSpawnRecord> spawns() const;

 private:
  mutable std::mutex mutex_;
  std::deque<ScriptedSpawn> queue_;
  std::vector<ScriptedSpawnRecord> spawns_;
};

}  // namespace quillon::testing
