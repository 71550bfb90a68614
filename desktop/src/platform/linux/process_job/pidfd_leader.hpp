#pragma once

#include <cstdint>
#include <optional>

#include "process_job/process_job.hpp"

namespace quillon::process_job {

// A leader held by its process handle (a pidfd from clone3). The handle can
// never name another process, even after the leader's pid has been reused.
//
// The leader's exit is collected by wait(); a leader that is still running
// when the object goes is handed to collect_finished_leaders(), which
// collects it after it exits, so no zombie stays behind.
class PidfdLeader final : public Leader {
 public:
  PidfdLeader(int pid, OwnedFd pidfd);
  ~PidfdLeader() override;
  PidfdLeader(const PidfdLeader&) = delete;
  PidfdLeader& operator=(const PidfdLeader&) = delete;

  int pid() const override { return pid_; }
  boost::asio::awaitable<LeaderExit> wait(boost::asio::any_io_executor executor,
                                          std::optional<std::chrono::milliseconds> limit) override;
  LeaderState probe() override;
  void terminate() override;

 private:
  int pid_;
  OwnedFd pidfd_;
  // The exit code, once wait() has collected the exit. Only the owner's
  // task reads and writes it (wait and probe are never called at once).
  std::optional<std::int32_t> exit_code_;
};

// Collects the exits of leaders that were still running when their objects
// went. Every spawn calls it, so each such leader is collected at the first
// spawn after its exit (or ends with the application).
void collect_finished_leaders();

}  // namespace quillon::process_job
