#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stop_token>
#include <thread>

#include "updates/update_flow.hpp"

namespace quillon {

struct UpdateTaskOptions {
  // How often the task wakes to see whether a day has passed since the last
  // automatic check.
  std::chrono::milliseconds wake_interval = std::chrono::hours(1);
  std::function<std::chrono::system_clock::time_point()> now = [] {
    return std::chrono::system_clock::now();
  };
};

// The background update task: verifies a pending update, checks at launch,
// then wakes every hour and checks when a day has passed since the last
// automatic check; checks chosen from the menu run on it too. It runs on a
// thread of its own, started by start() and ended by stop() (or the
// destructor), which also ends a wait for a dialog or a download through
// `stop`, so the application's exit never waits for the user or the network.
class UpdateTask {
 public:
  UpdateTask(UpdateFlowEnvironment environment, std::stop_source stop,
             UpdateTaskOptions options = {});
  UpdateTask(const UpdateTask&) = delete;
  UpdateTask& operator=(const UpdateTask&) = delete;
  ~UpdateTask();

  void start();
  // A check chosen by the user. Does nothing while a flow runs.
  void request_manual_check();
  // Ends the task and joins its thread. Idempotent.
  void stop();

 private:
  void run();
  void automatic_check(const char* message);

  UpdateFlowEnvironment env_;
  UpdateFlow flow_;
  std::stop_source stop_;
  UpdateTaskOptions options_;
  std::mutex mutex_;  // guards manual_requested_
  std::condition_variable_any wake_;
  bool manual_requested_ = false;
  std::thread thread_;
};

}  // namespace quillon
