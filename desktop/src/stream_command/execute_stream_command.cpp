/*
 * Runs one streamed command from authorization to its terminal event. The approved message is
 * decoded, admitted and spawned under the registry lock, then registered; after that the output
 * race decides how the command ended. Every ending except a normal exit goes through stop cleanup,
 * whose report determines whether the stop is confirmed. The result travels on two paths: events
 * go to the page's channel, while the outcome goes to the registration and is set before release.
 * Refusals before streaming return errors; once the race has started, the call itself returns
 * null.
 */
#include "stream_command/execute_stream_command.hpp"

#include <boost/asio/this_coro.hpp>

#include "authorization/authorized_message.hpp"
#include "command_stdin/prepare_stdin.hpp"
#include "core/activity_guard.hpp"
#include "shell_resolution/shell_resolution.hpp"
#include "stream_command/authorized_command_message.hpp"
#include "stream_command/stream_event.hpp"
#include "stream_command/stream_run.hpp"

namespace quillon {
namespace {

constexpr std::string_view kOutsideStopControl =
    "Failed to spawn: Desktop could not start the command under its stop control";
constexpr std::string_view kStopNotConfirmed = "Desktop could not confirm the command stopped";
constexpr auto kAdmissionWait = std::chrono::seconds(10);

// Errors of a page command are JSON values, so the plain text is wrapped as a JSON string.
CommandResult refuse(std::string_view text) {
  return std::unexpected(nlohmann::json(text));
}

// The view borrows from the given string, which must stay alive and unchanged while the view is
// used.
std::optional<std::string_view> view(const std::optional<std::string>& text) {
  if (!text)
    return std::nullopt;
  return std::string_view(*text);
}

// A leader whose wait timed out does not count as exited, even if the rest of the process tree is
// confirmed gone.
bool leader_exited(const process_job::CleanupReport& report) {
  return report.leader.kind == process_job::LeaderExit::Kind::exited;
}

std::chrono::milliseconds limit_of(std::uint64_t timeout_ms) {
  // Clamping comes before the signed cast: 18446744073709551615 would otherwise turn into -1 and
  // give a negative limit.
  constexpr auto kMax = static_cast<std::uint64_t>(std::chrono::milliseconds::max().count());
  return std::chrono::milliseconds(static_cast<std::int64_t>(std::min(timeout_ms, kMax)));
}

// A child that could not be put under stop control never runs as a normal
// command: it is registered so that it is visible, stopped at once, and the
// call fails. A child that may have run outside control fences the session.
boost::asio::awaitable<CommandResult> stop_outside_control(StreamCommandServices& services,
                                                           StreamCommandCall& call,
                                                           StreamLifecycle::Proceed& admitted,
                                                           const std::string& command_id,
                                                           process_job::SpawnResult spawned) {
  const bool resumed = spawned.resumed;
  // The fence is raised while the admission lock is still held, before the child is registered and
  // before any waiting. An existing fence is left in place.
  if (resumed) {
    services.lifecycle->fence_if_absent(admitted.lock,
                                        {false, FenceOrigin::owner_process_error, {}, {}, {}});
  }
  auto registration = services.lifecycle->register_stream(admitted.lock, command_id);
  // Released before the cleanup is awaited, so the registry is not locked for as long as the stop
  // takes.
  admitted.lock.unlock();
  if (resumed)
    services.update_state.mark_stop_unconfirmed();
  registration->set_phase(owner_phase::kCleanup);
  auto executor = co_await boost::asio::this_coro::executor;
  const process_job::CleanupReport report =
      co_await process_job::stop_cleanup(executor, spawned.job.get(), *spawned.leader, nullptr);
  // The job is let go only now because the cleanup works on a raw pointer to it.
  spawned.job.reset();
  spawned.pipes = {};
  // A child that was resumed can never be confirmed here, even when the cleanup finds everything
  // gone, so that case ends in the session-blocked error.
  const bool confirmed = !resumed && report.tree_confirmed && leader_exited(report);
  registration->set_outcome({confirmed, FenceOrigin::owner_process_error, {}, {}, {}});
  registration->release();
  if (confirmed)
    co_return refuse(kOutsideStopControl);
  co_return std::unexpected(
      session_blocked_error(call.fence_switches, services.lifecycle->fence()));
}

}  // namespace

boost::asio::awaitable<CommandResult> execute_stream_command(StreamCommandServices services,
                                                             StreamCommandCall call) {
  // The requested message is moved into the authorization, and what runs afterwards is the
  // operation it returns, not the page's request.
  Result<nlohmann::json> authorized = co_await authorization::authorize_desktop_operation(
      services.authorization, call.page_origin, call.authorization_id, std::move(call.message),
      call.diagnostics);
  if (!authorized)
    co_return refuse(authorized.error());
  co_return co_await execute_approved_stream_command(std::move(services), std::move(call),
                                                     std::move(*authorized));
}

boost::asio::awaitable<CommandResult> execute_approved_stream_command(
    StreamCommandServices services, StreamCommandCall call, nlohmann::json authorized) {
  // Approval alone is not enough: the operation must also be of a type meant for streamed
  // commands.
  if (auto type =
          authorization::require_operation_type(authorized, authorization::kStreamCommandTypes);
      !type) {
    co_return refuse(type.error());
  }
  Result<AuthorizedCommandMessage> message = decode_authorized_command(authorized);
  if (!message)
    co_return refuse(message.error());

  // Agent activity for keep-awake: it ends however this call ends.
  ActivityGuard activity(services.activity_started, services.activity_ended);
  // The guard lives in the coroutine's frame, so it is held across every wait below and given up
  // on whichever return is taken.
  Result<UpdateActivityGuard> guard = services.update_state.take_activity_guard();
  if (!guard)
    co_return refuse(guard.error());
  // Input is prepared before admission, so bad input is refused without taking the registry lock
  // or starting a process.
  Result<command_stdin::PreparedStdin> prepared =
      command_stdin::prepare(view(message->stdin_text), view(message->stdin_encoding));
  if (!prepared)
    co_return refuse(prepared.error());
  // The first shell search can block, and here it runs before the registry lock is held. The inner
  // optional of the prepared input decides whether a stdin pipe is made.
  const process_job::CommandLine command_line =
      build_command_line(resolve_shell(), *message, prepared->has_value());

  const auto deadline = std::chrono::steady_clock::now() + kAdmissionWait;
  StreamLifecycle::Admission admission = co_await services.lifecycle->admit_stream(
      message->command_id, call.page_generation, deadline);
  // The command was cancelled before it was admitted. Nothing is spawned; the page sees exit code
  // 130 and the call counts as a success.
  if (std::holds_alternative<StreamLifecycle::EarlyCancel>(admission)) {
    (void)call.on_event.send(stream_event::exit(130));
    co_return nlohmann::json(nullptr);
  }
  if (const auto* refusal = std::get_if<std::string>(&admission)) {
    // A blocked session is recognised by its exact text and gets the structured error with the
    // current fence instead of the plain string.
    if (*refusal == kSessionBlockedText) {
      co_return std::unexpected(
          session_blocked_error(call.fence_switches, services.lifecycle->fence()));
    }
    co_return refuse(*refusal);
  }
  auto& admitted = std::get<StreamLifecycle::Proceed>(admission);

  // Admission, spawn and registration are one hold of the registry lock.
  process_job::SpawnResult spawned =
      services.backend.spawn_under_job(command_line, co_await boost::asio::this_coro::executor);
  // No child exists in this case, so nothing is registered and the lock is simply released.
  if (spawned.kind == process_job::SpawnKind::failed) {
    admitted.lock.unlock();
    co_return refuse(spawned.error);
  }
  if (spawned.kind != process_job::SpawnKind::controlled) {
    co_return co_await stop_outside_control(services, call, admitted, message->command_id,
                                            std::move(spawned));
  }
  // Registering before the unlock leaves no moment in which the running child is unknown to others
  // that take this lock.
  std::unique_ptr<StreamRegistration> registration =
      services.lifecycle->register_stream(admitted.lock, message->command_id);
  admitted.lock.unlock();

  registration->set_phase(owner_phase::kStreaming);
  // Built as a named object: GCC 12 destroys aggregate temporaries inside a
  // co_await expression twice.
  stream_run::RunInputs inputs{
      .pipes = std::move(spawned.pipes),
      .leader = spawned.leader.get(),
      .stdin_bytes = std::move(*prepared),
      .channel = call.on_event,
      .stop_request = registration->stop_request(),
      .limit = limit_of(message->timeout_ms),
  };
  // The race gets the pipes for good but only a raw pointer to the leader, so the spawn result
  // must outlive it and is still needed for cleanup.
  const stream_run::RaceResult ended = co_await stream_run::race(std::move(inputs));

  auto executor = co_await boost::asio::this_coro::executor;
  // Starts as confirmed, which is what a normal exit keeps; the stop branches below can only
  // withdraw it.
  StopOutcome outcome{true, {}, {}, {}, {}};
  // Stays empty after a delivery failure, since the channel that would carry the event is the one
  // that failed.
  std::optional<nlohmann::ordered_json> terminal;
  // Stop cleanups that report their progress in the owner's phase, and those
  // that do not.
  process_job::StreamJob* job = spawned.job.get();
  process_job::Leader& leader = *spawned.leader;
  const process_job::OwnerPhaseCell tracked = registration->phase();
  auto unconfirmed_unless = [&](const process_job::CleanupReport& report, FenceOrigin origin) {
    // Both parts are required: a confirmed tree with a leader that has not been seen to exit is
    // still unconfirmed, and the origin records which ending led there.
    outcome.confirmed = report.tree_confirmed && leader_exited(report);
    if (!outcome.confirmed)
      outcome.origin = origin;
  };

  if (const auto* exited = std::get_if<stream_run::Exited>(&ended)) {
    // A normal exit leaves the job alone: background processes that no
    // longer hold the output pipes keep running.
    terminal = stream_event::exit(exited->code);
  } else if (std::holds_alternative<stream_run::DeliveryFailed>(ended)) {
    registration->set_phase(owner_phase::kCleanup);
    unconfirmed_unless(co_await process_job::stop_cleanup(executor, job, leader, tracked),
                       FenceOrigin::owner_delivery_failed);
  } else if (const auto* error = std::get_if<stream_run::ProcessError>(&ended)) {
    registration->set_phase(owner_phase::kCleanup);
    unconfirmed_unless(co_await process_job::stop_cleanup(executor, job, leader, nullptr),
                       FenceOrigin::owner_process_error);
    terminal = stream_event::error("Process error: " + error->text);
  } else if (std::holds_alternative<stream_run::TimedOut>(ended)) {
    registration->set_phase(owner_phase::kCleanup);
    const process_job::CleanupReport report =
        co_await process_job::stop_cleanup(executor, job, leader, nullptr);
    unconfirmed_unless(report, FenceOrigin::owner_timeout);
    if (!outcome.confirmed) {
      outcome.failure = process_job::classify_cleanup(report);
      // Only when the tree is gone but the wait for the leader ran out is the leader probed, which
      // adds its present state to the failure.
      if (report.tree_confirmed && report.leader.kind == process_job::LeaderExit::Kind::timed_out) {
        outcome.leader_state = spawned.leader->probe();
      }
    }
    // Reports the requested number rather than the clamped limit; the default gives "Command timed
    // out after 30000ms".
    terminal = stream_event::error("Command timed out after " +
                                   std::to_string(message->timeout_ms) + "ms");
  } else {
    // The remaining ending is a stop request. The tracked phase cell lets this cleanup show its
    // progress to whoever watches the registration.
    const process_job::CleanupReport report =
        co_await process_job::stop_cleanup(executor, job, leader, tracked);
    unconfirmed_unless(report, FenceOrigin::owner_stop_requested);
    if (!outcome.confirmed)
      outcome.failure = process_job::classify_cleanup(report);
    // The event depends on the leader alone: if it exited, its code is sent even when the tree
    // could not be confirmed and the outcome says so.
    terminal = leader_exited(report) ? stream_event::exit(report.leader.exit_code)
                                     : stream_event::error(std::string(kStopNotConfirmed));
  }

  registration->set_phase(owner_phase::kTerminalDelivery);
  // A terminal message that cannot be delivered is not reported further.
  if (terminal)
    (void)call.on_event.send(*terminal);
  // The outcome must be in place before the release, and both follow the terminal event, so the
  // command stays registered until that event has been sent.
  registration->set_outcome(std::move(outcome));
  registration->release();
  spawned.job.reset();
  spawned.leader.reset();
  co_return nlohmann::json(nullptr);
}

}  // namespace quillon
