#include "keep_awake/keep_awake_controller.hpp"

#include <future>
#include <system_error>
#include <utility>

#include "core/logging.hpp"
#include "keep_awake/keep_awake_setting.hpp"
#include "platform/app_data_dir.hpp"
#include "platform/thread_name.hpp"

namespace quillon {
namespace {

std::thread start_std_thread(std::function<void()> body) {
  return std::thread(std::move(body));
}

}  // namespace

KeepAwakeController::KeepAwakeController(KeepAwakeOptions options)
    : data_dir_(std::move(options.data_dir)), enabled_(options.enabled) {
  std::shared_ptr<KeepAwakeClock> clock =
      options.clock ? std::move(options.clock) : std::make_shared<SteadyKeepAwakeClock>();
  auto [sender, receiver] = make_keep_awake_queue(clock);
  sender_.emplace(sender);

  // Shared so that the thread body can be copied into a std::function; the
  // worker is its only user once the thread runs. If the thread does not
  // start, the parts (and with them the receiver) go at once and every later
  // send fails.
  auto parts = std::make_shared<KeepAwakeWorkerParts>(KeepAwakeWorkerParts{
      .receiver = std::move(receiver),
      .power = options.power ? std::move(options.power) : platform::make_system_power_inhibitor(),
      .clock = std::move(clock),
      .grace_period = options.grace_period,
  });
  auto start_thread = options.start_thread ? std::move(options.start_thread) : start_std_thread;
  try {
    worker_ = start_thread([parts = std::move(parts)]() mutable {
      platform::name_current_thread("keep-awake");
      KeepAwakeWorkerParts owned = std::move(*parts);
      parts.reset();
      run_keep_awake_worker(std::move(owned));
    });
    worker_started_ = worker_.joinable();
  } catch (const std::system_error&) {
    worker_started_ = false;
  }
  if (!worker_started_) {
    log::logger(log::kKeepAwake).warn("Desktop keep-awake unavailable (thread_spawn_failed)");
  }
  set_enabled(options.enabled);
}

KeepAwakeController::~KeepAwakeController() {
  // The last sender going is what ends a worker that was never shut down.
  sender_.reset();
  std::lock_guard lock(worker_mutex_);
  if (worker_.joinable())
    worker_.join();
}

void KeepAwakeController::set_enabled(bool enabled) {
  std::lock_guard lock(setting_mutex_);
  enabled_.store(enabled);
  send(SetEnabled{enabled});
}

void KeepAwakeController::activity_started() {
  send(ActivityStarted{});
}
void KeepAwakeController::activity_ended() {
  send(ActivityEnded{});
}
void KeepAwakeController::activity_touched() {
  send(ActivityTouched{});
}

void KeepAwakeController::send(KeepAwakeMessage message) {
  if (sender_)
    sender_->send(std::move(message));
}

bool KeepAwakeController::shutdown(std::chrono::milliseconds wait) {
  std::lock_guard lock(worker_mutex_);
  if (!worker_.joinable())
    return false;
  std::promise<void> acknowledge;
  std::future<void> acknowledged = acknowledge.get_future();
  if (!sender_->send(Shutdown{std::move(acknowledge)})) {
    // The worker has already ended; there is nobody to wait for.
    worker_.join();
    return false;
  }
  if (acknowledged.wait_for(wait) != std::future_status::ready) {
    worker_.detach();
    return false;
  }
  worker_.join();
  try {
    acknowledged.get();
    return true;
  } catch (const std::future_error&) {
    // The worker ended without reading the message.
    return false;
  }
}

std::shared_ptr<KeepAwakeController> start_keep_awake(ManagedState& state,
                                                      KeepAwakeOptions options) {
  // Without a folder the setting cannot have been saved, so it starts on.
  // Why the folder is missing has already been logged by the start-up hook.
  auto data_dir = platform::application_data_dir();
  options.data_dir = data_dir ? std::optional(*data_dir) : std::nullopt;
  options.enabled = data_dir ? read_keep_awake_setting(*data_dir) : true;
  auto controller = std::make_shared<KeepAwakeController>(std::move(options));
  state.manage(controller);
  return controller;
}

void shut_down_keep_awake(ManagedState& state) {
  if (auto controller = state.get<KeepAwakeController>())
    controller->shutdown();
}

}  // namespace quillon
