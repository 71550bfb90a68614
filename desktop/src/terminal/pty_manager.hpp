#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>
#include <nlohmann/json.hpp>

#include "core/result.hpp"
#include "platform/pty.hpp"
#include "shell/output_channel.hpp"
#include "shell_resolution/shell_resolution.hpp"
#include "updates/update_state.hpp"

namespace quillon {

// One live session's entry in the table. Dropping it releases the update
// activity guard, the terminal and the input writer.
struct PtySession {
  // Serializes the writes of one session's input.
  struct LockedWriter {
    explicit LockedWriter(platform::PtyWriter taken) : writer(std::move(taken)) {}
    std::mutex mutex;
    platform::PtyWriter writer;
  };

  UpdateActivityGuard guard;
  platform::PtyMaster master;
  std::shared_ptr<LockedWriter> writer;
  // Set when the session must end; shared with its waiter and reader.
  std::shared_ptr<std::atomic<bool>> stop_requested;
};

// The table of live sessions, shared with every session's waiter so that a
// waiter removes its own entry without the manager lock.
struct PtySessionTable {
  std::mutex mutex;  // the table lock
  std::map<std::string, PtySession> sessions;
};

// The page's interactive terminal sessions: one program on a terminal each,
// its input from write_input, its output (then one exit message) on the
// page's channel.
//
// Threads: each session has a waiter thread, which owns the program and
// ends after the exit message, and a reader thread, which the waiter starts
// and joins. The manager owns the waiters and joins them when it is
// destroyed (after stopping every session).
//
// Lock order: the manager lock, then the table lock. The update-state lock
// is taken briefly between them by create; waiters take only the table lock.
class PtyManager {
 public:
  // `update_state` gates installation while sessions live; `shell` names
  // the program that runs sessions.
  explicit PtyManager(DesktopUpdateState& update_state = desktop_update_state(),
                      std::function<ShellProgram()> shell = resolve_shell);
  PtyManager(const PtyManager&) = delete;
  PtyManager& operator=(const PtyManager&) = delete;
  ~PtyManager();

  // Starts a session. Missing cols and rows mean 80 x 24. The result is
  // {"pid": number or null, "session_id": id}.
  Result<nlohmann::ordered_json> create_session(
      const std::string& session_id, const std::string& command, std::optional<std::uint16_t> cols,
      std::optional<std::uint16_t> rows, std::optional<std::string> cwd,
      std::optional<std::map<std::string, std::string>> env, OutputChannel output);

  // Writes the bytes of `data` to the session's input on the blocking pool.
  boost::asio::awaitable<Status> write_input(std::string session_id, std::string data,
                                             boost::asio::thread_pool& blocking);

  Status resize(const std::string& session_id, std::uint16_t cols, std::uint16_t rows);

  // Asks the session to stop; an unknown id is not an error.
  Status kill(const std::string& session_id);

  // At application exit: asks every session to stop and returns once the
  // table is empty or after about 2 seconds. Sessions still passing their
  // remaining output to the page stop doing so.
  void stop_all();

  // Sessions in the table.
  std::size_t live_sessions();

 private:
  struct Waiter {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };

  Status kill_locked(const std::string& session_id);
  // Joins the waiters that have ended. Under the manager lock.
  void reap_waiters();

  DesktopUpdateState& update_state_;
  std::function<ShellProgram()> shell_;
  std::mutex mutex_;  // the manager lock; also guards waiters_
  std::shared_ptr<PtySessionTable> table_ = std::make_shared<PtySessionTable>();
  // Set at exit: sessions stop waiting for a slow page to take their output.
  std::shared_ptr<std::atomic<bool>> exiting_ = std::make_shared<std::atomic<bool>>(false);
  std::list<Waiter> waiters_;
};

// The flag that introduces a command text for this shell program: "/C" when
// its path contains "cmd" (byte comparison, case-sensitive), else "-c".
std::string pty_command_flag(const std::string& program);

}  // namespace quillon
