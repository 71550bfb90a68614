#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "stream_lifecycle/stop_outcome.hpp"
#include "stream_lifecycle/watch_cell.hpp"
#include "updates/update_state.hpp"

namespace quillon {

inline constexpr std::string_view kPageReplacedText =
    "Desktop page was replaced before this command started";
inline constexpr std::string_view kSessionBlockedText =
    "Desktop could not confirm an earlier command stopped. New commands are blocked for this "
    "session. Close and reopen Desktop before running more commands.";
inline constexpr std::string_view kStillStoppingText =
    "Desktop is still stopping commands from a previous page. Retry shortly.";
inline constexpr std::string_view kAlreadyRunningText = "Command is already running";

using StopCell = WatchCell<std::optional<StopRequestSource>>;
using OutcomeCell = WatchCell<OutcomeState>;
// Someone waiting for one command's outcome.
using OutcomeWaiter = std::shared_ptr<OutcomeCell>;

class StreamLifecycle;

// The owner's side of a registered command (the streamed command's task).
// Releasing it removes the entry, fences the session when the outcome is
// unconfirmed and publishes the outcome. Dropping it without a release
// publishes the initial outcome: unconfirmed, owner_outcome_missing.
class StreamRegistration {
 public:
  StreamRegistration(const StreamRegistration&) = delete;
  StreamRegistration& operator=(const StreamRegistration&) = delete;
  ~StreamRegistration();

  const std::string& command_id() const { return command_id_; }
  std::uint64_t launch() const { return launch_; }
  const process_job::OwnerPhaseCell& phase() const { return phase_; }
  const std::shared_ptr<StopCell>& stop_request() const { return stop_; }

  void set_phase(std::uint8_t value) { phase_->store(value); }
  void set_outcome(StopOutcome outcome) { outcome_ = std::move(outcome); }
  void release();

 private:
  friend class StreamLifecycle;
  StreamRegistration(std::shared_ptr<StreamLifecycle> lifecycle, std::string command_id,
                     std::uint64_t launch, std::shared_ptr<StopCell> stop,
                     std::shared_ptr<OutcomeCell> outcome, process_job::OwnerPhaseCell phase);

  std::shared_ptr<StreamLifecycle> lifecycle_;
  std::string command_id_;
  std::uint64_t launch_;
  std::shared_ptr<StopCell> stop_;
  std::shared_ptr<OutcomeCell> outcome_cell_;
  process_job::OwnerPhaseCell phase_;
  StopOutcome outcome_{false, FenceOrigin::owner_outcome_missing, {}, {}, {}};
  bool released_ = false;
};

// Which streamed commands run, which page they belong to, and whether every
// command that was asked to stop really stopped. One per application.
class StreamLifecycle : public std::enable_shared_from_this<StreamLifecycle> {
 public:
  using RegistryLock = std::unique_lock<std::mutex>;

  // Admission passed: spawn and register while holding the lock.
  struct Proceed {
    RegistryLock lock;
  };
  // The page cancelled this command before it started.
  struct EarlyCancel {};
  using Admission = std::variant<Proceed, EarlyCancel, std::string>;

  enum class WaitResult : std::uint8_t { all_confirmed, some_unconfirmed, deadline_passed };

  explicit StreamLifecycle(DesktopUpdateState& update_state) : update_state_(update_state) {}
  StreamLifecycle(const StreamLifecycle&) = delete;
  StreamLifecycle& operator=(const StreamLifecycle&) = delete;

  std::uint64_t page_generation() const;
  std::optional<StreamFence> fence() const;

  // The awaitables of the lifecycle run on an executor that runs one handler
  // at a time (a command's strand), as every awaitable of the runtime.

  // Admits a command of page generation `generation`, waiting (without the
  // lock) for an older page's commands until `deadline`.
  boost::asio::awaitable<Admission> admit_stream(std::string command_id, std::uint64_t generation,
                                                 std::chrono::steady_clock::time_point deadline);

  // Registers an admitted command; the lock comes from Proceed.
  std::unique_ptr<StreamRegistration> register_stream(const RegistryLock& held,
                                                      const std::string& command_id);

  // Records the fence for a child that may run outside stop control, when
  // none exists yet; lock held (from Proceed).
  void fence_if_absent(const RegistryLock& held, StopOutcome outcome);

  // A new page generation: every registered command is asked to stop with
  // `source`. Returns the new generation and a waiter per command.
  std::pair<std::uint64_t, std::vector<OutcomeWaiter>> advance_page_generation(
      StopRequestSource source);

  // Waits for each outcome in turn until the deadline.
  static boost::asio::awaitable<WaitResult> wait_for_outcomes(
      std::vector<OutcomeWaiter> waiters, std::chrono::steady_clock::time_point deadline);

  // The page's stop request for a command: true when the command is known
  // stopped (or was not running), false when its stop was not confirmed.
  boost::asio::awaitable<bool> cancel_stream_command(
      std::string command_id, std::chrono::steady_clock::duration wait = std::chrono::seconds(15));

  // Number of registered commands (for tests and diagnostics).
  std::size_t running() const;

 private:
  friend class StreamRegistration;
  struct Entry {
    std::shared_ptr<StopCell> stop;
    std::shared_ptr<OutcomeCell> outcome;
    process_job::OwnerPhaseCell phase;
    std::uint64_t launch = 0;
    std::uint64_t generation = 0;
  };
  static void request_stop(const Entry& entry, StopRequestSource source);
  void release(StreamRegistration& registration);

  DesktopUpdateState& update_state_;
  // The registry lock. Never held across a wait and never together with the
  // update-state lock.
  mutable std::mutex mutex_;
  std::optional<StreamFence> fence_;
  std::map<std::string, Entry, std::less<>> entries_;
  std::set<std::string, std::less<>> cancelled_ids_;
  std::uint64_t page_generation_ = 0;
  std::uint64_t launch_counter_ = 0;
};

}  // namespace quillon
