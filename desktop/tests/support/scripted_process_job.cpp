/*
 * Plays the part of real processes and jobs by following scripts that the test queues.
 * spawn_under_job() takes the next script, builds a leader, a job and pipes from it, and stores a
 * record that shares its counters and child pipe ends with the test. The waits are coroutines that
 * poll atomic flags once per tick, so a terminate or an opened gate from another thread is noticed
 * at the next tick.
 */
#include "scripted_process_job.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace quillon::testing {
namespace {

using Clock = std::chrono::steady_clock;
using process_job::LeaderExit;

constexpr std::chrono::milliseconds kTick{1};

// Waits one tick; false when the wait was cancelled.
boost::asio::awaitable<bool> tick(boost::asio::steady_timer& timer) {
  timer.expires_after(kTick);
  auto [error] = co_await timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
  co_return !error;
}

// No gate counts as open, so scripts without one depend on time alone.
bool gate_open(const std::shared_ptr<ScriptGate>& gate) {
  return !gate || gate->is_open();
}

struct PipePair {
  process_job::OwnedFd read;
  process_job::OwnedFd write;
};

PipePair make_pipe() {
  int fds[2] = {-1, -1};
  // Close-on-exec keeps the ends out of programs the test process starts; an inherited write end
  // would hold back end of file.
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    return {};
  }
  return {process_job::OwnedFd(fds[0]), process_job::OwnedFd(fds[1])};
}

}  // namespace

ScriptedLeader::ScriptedLeader(ScriptedLeaderScript script,
                               std::shared_ptr<ScriptedLeaderRecord> record)
    : script_(std::move(script)), record_(std::move(record)) {}

// Each pass checks terminate, then the scripted exit, then the limit. With exits_after 0 and limit
// 0 the first pass therefore returns the scripted exit, not timed_out; with exits_after 5 ms and
// limit 3 ms it times out. A closed gate blocks the scripted exit only.
boost::asio::awaitable<LeaderExit> ScriptedLeader::wait(
    boost::asio::any_io_executor executor, std::optional<std::chrono::milliseconds> limit) {
  record_->wait_calls.fetch_add(1);
  const Clock::time_point start = Clock::now();
  boost::asio::steady_timer timer(executor);
  for (;;) {
    const Clock::time_point now = Clock::now();
    if (terminated_.load() && script_.exits_on_terminate) {
      co_return LeaderExit{.kind = LeaderExit::Kind::exited,
                           .exit_code = script_.terminated_exit_code};
    }
    if (script_.exits_after && now >= start + *script_.exits_after && gate_open(script_.gate)) {
      co_return script_.exit;
    }
    if (limit && now >= start + *limit) {
      co_return LeaderExit{.kind = LeaderExit::Kind::timed_out};
    }
    if (!co_await tick(timer)) {
      co_return LeaderExit{.kind = LeaderExit::Kind::wait_failed, .error = "cancelled"};
    }
  }
}

process_job::LeaderState ScriptedLeader::probe() {
  record_->probe_calls.fetch_add(1);
  return script_.probe;
}

void ScriptedLeader::terminate() {
  record_->terminate_calls.fetch_add(1);
  // Only sets the flag; a running wait() returns at its next pass, and a later wait() returns at
  // once, unless the script ignores terminates.
  terminated_.store(true);
}

ScriptedJob::ScriptedJob(ScriptedJobScript script, std::shared_ptr<ScriptedJobRecord> record)
    : script_(std::move(script)), record_(std::move(record)) {}

ScriptedJob::~ScriptedJob() {
  // The record is shared, so a test can see the job's end after the object is gone.
  record_->destroyed.store(true);
}

boost::asio::awaitable<bool> ScriptedJob::terminate_and_confirm(
    boost::asio::any_io_executor executor, std::chrono::milliseconds deadline) {
  record_->terminate_calls.fetch_add(1);
  // Ends the leader before any waiting, so the leader stops even when the job itself never
  // confirms.
  if (script_.leader != nullptr) {
    script_.leader->terminate();
  }
  const Clock::time_point start = Clock::now();
  boost::asio::steady_timer timer(executor);
  for (;;) {
    const Clock::time_point now = Clock::now();
    // Checked before the deadline: with takes 0 and an open gate, even a zero deadline returns the
    // scripted answer.
    if (now >= start + script_.takes && gate_open(script_.gate)) {
      co_return script_.confirms;
    }
    if (now >= start + deadline) {
      co_return false;
    }
    if (!co_await tick(timer)) {
      co_return false;
    }
  }
}

void ScriptedBackend::push(ScriptedSpawn spawn) {
  std::lock_guard lock(mutex_);
  queue_.push_back(std::move(spawn));
}

std::vector<ScriptedSpawnRecord> ScriptedBackend::spawns() const {
  std::lock_guard lock(mutex_);
  return spawns_;
}

process_job::SpawnResult ScriptedBackend::spawn_under_job(const process_job::CommandLine& command,
                                                          const boost::asio::any_io_executor&) {
  // Held for the whole spawn, so concurrent spawns take scripts and add records in the same order.
  std::lock_guard lock(mutex_);
  ScriptedSpawn spawn;
  if (!queue_.empty()) {
    spawn = std::move(queue_.front());
    queue_.pop_front();
  }
  ScriptedSpawnRecord record{.command = command};
  process_job::SpawnResult result;
  result.kind = spawn.kind;
  if (spawn.kind == process_job::SpawnKind::failed) {
    result.error = spawn.error;
    // A failed spawn is still recorded, with its command but no leader, job or pipe ends.
    spawns_.push_back(std::move(record));
    return result;
  }
  result.resumed = spawn.resumed;

  auto leader = std::make_unique<ScriptedLeader>(spawn.leader);
  record.leader = leader->record();
  // A not_assigned child gets a leader but no job.
  if (spawn.kind != process_job::SpawnKind::not_assigned) {
    if (spawn.job.leader == nullptr) {
      // A plain pointer, which stays valid when the unique_ptr moves into the result. The leader
      // must still exist when the job is terminated.
      spawn.job.leader = leader.get();
    }
    auto job = std::make_unique<ScriptedJob>(spawn.job);
    record.job = job->record();
    result.job = std::move(job);
  }
  result.leader = std::move(leader);

  auto ends = std::make_shared<ScriptedChildEnds>();
  if (command.pipe_stdin) {
    PipePair input = make_pipe();
    result.pipes.stdin_write = std::move(input.write);
    ends->stdin_read = std::move(input.read);
  }
  PipePair output = make_pipe();
  PipePair errors = make_pipe();
  result.pipes.stdout_read = std::move(output.read);
  result.pipes.stderr_read = std::move(errors.read);
  // Ends not moved here close when the locals go out of scope, and the parent then reads end of
  // file. Moved ends stay open while a record refers to them.
  if (!spawn.close_output) {
    ends->stdout_write = std::move(output.write);
    ends->stderr_write = std::move(errors.write);
  }
  record.child_ends = std::move(ends);
  spawns_.push_back(std::move(record));
  return result;
}

}  // namespace quillon::testing
