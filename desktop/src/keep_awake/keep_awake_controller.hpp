#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "bridge/managed_state.hpp"
#include "keep_awake/keep_awake_worker.hpp"
#include "platform/power_inhibitor.hpp"

namespace quillon {

// How long the exit path waits for the worker to confirm that it released.
inline constexpr std::chrono::milliseconds kKeepAwakeShutdownWait = std::chrono::seconds(1);

struct KeepAwakeOptions {
  // The folder of keep-awake.json; none when it could not be determined.
  std::optional<std::filesystem::path> data_dir;
  // The saved setting the controller starts with.
  bool enabled = true;
  // The power request; the operating system's when null.
  std::unique_ptr<platform::PowerInhibitor> power;
  // The worker's time source; the monotonic clock when null.
  std::shared_ptr<KeepAwakeClock> clock;
  // How long activity keeps the computer awake after its last sign. Only
  // tests choose another value.
  std::chrono::milliseconds grace_period = kKeepAwakeGracePeriod;
  // Starts the worker thread with the given body, throwing std::system_error
  // when the system cannot; std::thread when empty. Tests put in one that
  // fails.
  std::function<std::thread(std::function<void()>)> start_thread;
};

// The handle through which the application reports agent activity and
// changes the keep-awake setting. All power requests are made by one worker
// thread ("keep-awake") that this controller starts and owns; everybody else
// only flips the atomic setting and queues messages, so no caller ever waits
// for the system. Thread-safe.
//
// The worker ends when shutdown() is acknowledged, or when the controller is
// destroyed (its sender goes, the worker releases and ends, the destructor
// joins). A worker that did not acknowledge shutdown() in time is detached:
// it owns everything it uses and ends on its own once its system call
// returns, or with the process.
class KeepAwakeController {
 public:
  explicit KeepAwakeController(KeepAwakeOptions options);
  KeepAwakeController(const KeepAwakeController&) = delete;
  KeepAwakeController& operator=(const KeepAwakeController&) = delete;
  ~KeepAwakeController();

  // The current setting.
  bool enabled() const { return enabled_.load(); }
  // Stores the setting, then tells the worker.
  void set_enabled(bool enabled);

  // A stream command that has been authorized and decoded starts running.
  void activity_started();
  // That stream command finished or was abandoned; pairs with one start.
  void activity_ended();
  // An operation was approved.
  void activity_touched();

  // Asks the worker to release and end, and waits at most `wait` for its
  // acknowledgement. Returns whether it came; false at once when the worker
  // never started or has already ended.
  bool shutdown(std::chrono::milliseconds wait = kKeepAwakeShutdownWait);

  const std::optional<std::filesystem::path>& data_dir() const { return data_dir_; }
  // Whether the worker thread was started.
  bool worker_started() const { return worker_started_; }

 private:
  // A failed send (no worker) is ignored: keep-awake is a convenience.
  void send(KeepAwakeMessage message);

  const std::optional<std::filesystem::path> data_dir_;
  std::atomic<bool> enabled_;
  std::mutex setting_mutex_;  // keeps the stored setting and the last message in step
  std::optional<KeepAwakeSender> sender_;
  bool worker_started_ = false;
  std::mutex worker_mutex_;  // guards worker_
  std::thread worker_;
};

// Starts keep-awake for the application: resolves the application data
// folder, reads the saved setting from keep-awake.json there, starts the
// worker thread and registers the controller (also when the thread could not
// start: its messages are then lost). `options` supplies the power request,
// clock and grace period; its folder and setting are replaced by what was
// found. Returns the controller.
std::shared_ptr<KeepAwakeController> start_keep_awake(ManagedState& state,
                                                      KeepAwakeOptions options = {});

// At exit, asks a registered controller's worker to release and end, waiting
// at most one second for its acknowledgement. Nothing to do without one.
void shut_down_keep_awake(ManagedState& state);

}  // namespace quillon
