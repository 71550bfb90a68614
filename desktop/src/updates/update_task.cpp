/*
 * Runs updates on one thread: it settles the previous installation, checks once at launch, then
 * sleeps until a menu request, a periodic wake or a stop. Flows run on this thread too, so a long
 * dialog delays the next wake.
 */
#include "updates/update_task.hpp"

#include "core/logging.hpp"
#include "updates/last_check_record.hpp"
#include "updates/post_update_verification.hpp"

namespace quillon {

UpdateTask::UpdateTask(UpdateFlowEnvironment environment, std::stop_source stop,
                       UpdateTaskOptions options)
    : env_(environment),
      flow_(std::move(environment)),
      stop_(std::move(stop)),
      options_(std::move(options)) {}

UpdateTask::~UpdateTask() {
  stop();
}

void UpdateTask::start() {
  if (!thread_.joinable())
    thread_ = std::thread([this] { run(); });
}

void UpdateTask::request_manual_check() {
  // A request during a flow is dropped, not queued.
  if (flow_.in_progress())
    return;
  std::lock_guard lock(mutex_);
  manual_requested_ = true;
  wake_.notify_all();
}

void UpdateTask::stop() {
  stop_.request_stop();
  if (thread_.joinable())
    thread_.join();
}

void UpdateTask::automatic_check(const char* message) {
  log::app().info("{}", message);
  // The time is recorded before the outcome is known, so a failed check counts as well; manual
  // checks are not recorded.
  if (auto data_dir = env_.data_dir())
    record_check_time(*data_dir, options_.now());
  flow_.run(true);
}

void UpdateTask::run() {
  const std::stop_token stop = stop_.get_token();
  verify_pending_update(env_.data_dir(), env_.current_version, env_.ask);
  if (stop.stop_requested())
    return;
  automatic_check("Running update check on launch");

  auto next_wake = std::chrono::steady_clock::now() + options_.wake_interval;
  for (;;) {
    bool manual = false;
    {
      std::unique_lock lock(mutex_);
      wake_.wait_until(lock, stop, next_wake, [&] { return manual_requested_; });
      if (stop.stop_requested())
        return;
      // Taking the request clears it, so several clicks before this point give one check.
      manual = std::exchange(manual_requested_, false);
    }
    if (manual) {
      flow_.run(false);
      // next_wake is unchanged, so a wake that fell due during the manual flow is handled at once.
      continue;
    }
    if (std::chrono::steady_clock::now() < next_wake)
      continue;
    next_wake = std::chrono::steady_clock::now() + options_.wake_interval;
    auto data_dir = env_.data_dir();
    const Result<std::string> record =
        data_dir ? read_last_check_record(*data_dir) : fail(data_dir.error());
    if (scheduled_check_due(record, options_.now()))
      automatic_check("Running scheduled update check (24h interval)");
  }
}

}  // namespace quillon
