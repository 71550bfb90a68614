#include "app/hooks.hpp"

#include "app/app_identity.hpp"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <thread>

#include <boost/asio/post.hpp>

#include "config/deployment.hpp"
#include "core/logging.hpp"
#include "core/url_authority.hpp"
#include "core/uuid.hpp"
#include "keep_awake/keep_awake_controller.hpp"
#include "lifecycle_diagnostics/lifecycle_diagnostics.hpp"
#include "notifications/agent_notifications.hpp"
#include "platform/app_data_dir.hpp"
#include "platform/self_update.hpp"
#include "platform/url_scheme.hpp"
#include "signin/deep_link.hpp"
#include "stream_lifecycle/stream_lifecycle.hpp"
#include "terminal/pty_manager.hpp"
#include "updates/update_service.hpp"
#include "updates/update_state.hpp"

namespace quillon {
namespace {

// Each start-up and exit step is a named function, so that their order reads
// in startup() and exit().

// Reads the previous run's receipt, writes this run's, and registers the
// LifecycleDiagnostics that the OS information reports from.
void read_and_write_lifecycle_receipt(AppContext& app, const std::filesystem::path* data_dir,
                                      const std::string& launch_id) {
  start_lifecycle_diagnostics(
      app.state, data_dir ? std::optional<std::filesystem::path>(*data_dir) : std::nullopt,
      launch_id);
}
// Development builds let QUILLON_DEV_KEEP_AWAKE_GRACE_MS shorten the grace
// period, so the real program's release can be watched in seconds rather
// than minutes. Release builds always keep the computer awake for the full
// period.
KeepAwakeOptions keep_awake_options() {
  KeepAwakeOptions options;
#if defined(QUILLON_DEV)
  if (const char* text = std::getenv("QUILLON_DEV_KEEP_AWAKE_GRACE_MS"); text != nullptr) {
    char* end = nullptr;
    errno = 0;
    const long long ms = std::strtoll(text, &end, 10);
    if (end != text && *end == '\0' && errno == 0 && ms > 0) {
      options.grace_period = std::chrono::milliseconds(ms);
    } else {
      log::logger(log::kKeepAwake)
          .warn("QUILLON_DEV_KEEP_AWAKE_GRACE_MS is not a positive number of milliseconds");
    }
  }
#endif
  return options;
}

// Reads the saved setting, starts the worker thread and registers the
// KeepAwakeController.
void start_keep_awake(AppContext& app) {
  quillon::start_keep_awake(app.state, keep_awake_options());
}
// Connects to the desktop's notification service and registers
// AgentNotifications; without a service, notifications stay unavailable.
void start_agent_notifications(AppContext& app) {
  quillon::start_agent_notifications(app, {.application_name = std::string(kProductName),
                                           .desktop_id = std::string(kApplicationId)});
}
// Makes this program the user's handler of quillon: URLs, at every start, so
// that a moved or updated program is the one the browser opens. Runs on the
// blocking pool once the first page has finished loading: the helper
// programs it runs take processor time that the window's first load should
// have, and start-up does not wait for them. The new-URL listener is the
// shell's, set up with the window.
//
// A user-local install registers the program through its `current` link,
// not the versioned folder it runs from: an update switches the link, and
// the handler then starts the new version even before it has run once.
Result<std::filesystem::path> deep_link_program() {
  auto program = platform::running_program_path();
  if (!program)
    return program;
  if (auto install = platform::find_user_local_install(*program))
    return install->root / "current" / program->parent_path().filename() / program->filename();
  return program;
}

void register_deep_link_schemes(AppContext& app) {
  boost::asio::post(app.runtime.blocking_pool(), [] {
    auto program = deep_link_program();
    Status registered = program ? platform::register_url_scheme({
                                      .scheme = std::string(kDeepLinkScheme),
                                      .handler_id = std::string(kApplicationId) + ".url-handler",
                                      .application_name = std::string(kProductName),
                                      .program = *program,
                                  })
                                : fail(program.error());
    if (registered)
      log::app().info("Deep links registered successfully");
    else
      log::app().warn("Failed to register deep links: {}", registered.error());
  });
}
// Registers the UpdateService and starts its background task: it verifies
// a pending update, then checks at launch and once a day. Start-up does not
// wait for it.
void start_update_task(AppContext& app) {
  auto service = std::make_shared<UpdateService>(
      app.shell, desktop_update_state(),
      UpdateSettings{.endpoint = std::string(config::kUpdateEndpoint),
                     .public_key = std::string(config::kUpdatePublicKey),
                     .current_version = std::string(kVersion)});
  if (app.state.manage(service))
    service->start();
}
// Ends the update task: a flow waiting for a dialog or a download ends
// without installing anything.
void stop_update_task(AppContext& app) {
  if (auto service = app.state.get<UpdateService>())
    service->stop();
}

// Asks every streamed command to stop, as the application is leaving.
std::vector<OutcomeWaiter> stop_streams_for_exit(AppContext& app) {
  auto lifecycle = app.state.get<StreamLifecycle>();
  if (!lifecycle)
    return {};
  return lifecycle->advance_page_generation(StopRequestSource::application_exit).second;
}

// Asks every terminal session to stop and waits at most about 2 seconds for
// their programs to end.
void stop_terminal_sessions(AppContext& app) {
  if (auto manager = app.state.get<PtyManager>())
    manager->stop_all();
}

// Polls the stop outcomes every 10 ms for at most 3 seconds; one warning
// when any is still pending at the deadline or unconfirmed.
void confirm_streams_stopped(const std::vector<OutcomeWaiter>& waiters) {
  if (waiters.empty())
    return;
  constexpr auto kPollInterval = std::chrono::milliseconds(10);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  bool all_confirmed = true;
  for (;;) {
    bool pending = false;
    all_confirmed = true;
    for (const OutcomeWaiter& waiter : waiters) {
      const OutcomeState state = waiter->get();
      if (state == OutcomeState::pending)
        pending = true;
      if (state != OutcomeState::confirmed)
        all_confirmed = false;
    }
    if (!pending || std::chrono::steady_clock::now() >= deadline)
      break;
    std::this_thread::sleep_for(kPollInterval);
  }
  if (!all_confirmed) {
    log::app().warn("Desktop could not confirm streamed commands stopped before exit");
  }
}
// The keep-awake worker releases the power request; waits at most one second.
void shut_down_keep_awake(AppContext& app) {
  quillon::shut_down_keep_awake(app.state);
}
void record_clean_exit(AppContext& app) {
  record_lifecycle_clean_exit(app.state);
}

// URL schemes are case-insensitive and a parsed URL's scheme is lower case,
// so QUILLON:// is a deep link too, as it is on a cold start.
bool is_deep_link(std::string_view text) {
  const auto parsed = parse_url_authority(text);
  return parsed && parsed->scheme == kDeepLinkScheme;
}

}  // namespace

void ApplicationHooks::startup() {
  auto data_dir = platform::application_data_dir();
  if (!data_dir) {
    log::app().warn("Application data directory unavailable: {}", data_dir.error());
  }
  const std::string launch_id = Uuid::new_v4().simple();
  read_and_write_lifecycle_receipt(app_, data_dir ? &*data_dir : nullptr, launch_id);
  start_keep_awake(app_);
  start_agent_notifications(app_);
  scheme_registration_due_ = true;
  start_update_task(app_);
  log::app().info("Quillon Desktop initialized");
}

void ApplicationHooks::page_load(std::string_view label, PageLoadEvent event) {
  if (label == kMainLabel && event == PageLoadEvent::finished && scheme_registration_due_) {
    scheme_registration_due_ = false;
    register_deep_link_schemes(app_);
  }
  if (label != kMainLabel || event != PageLoadEvent::started)
    return;
  auto lifecycle = app_.state.get<StreamLifecycle>();
  if (!lifecycle)
    return;
  // The previous page's commands are asked to stop; a reload never waits for
  // them (the new page's commands do, at admission).
  auto [generation, waiters] =
      lifecycle->advance_page_generation(StopRequestSource::document_invalidation);
  log::app().info(
      "Desktop page generation {} after {}; stopping {} streamed command(s) from the previous page",
      generation, "main page load", waiters.size());
}

void ApplicationHooks::second_instance(const std::vector<std::string>& arguments,
                                       std::string_view) {
  log::app().info("Single instance callback with {} argument(s)", arguments.size());
  std::vector<std::string> links;
  for (const std::string& argument : arguments) {
    if (is_deep_link(argument))
      links.push_back(argument);
  }
  if (!links.empty())
    remember_deep_links(links);
  for (const std::string& link : links) {
    log::app().info("Processing deep link from CLI arg: {}", redact_deep_link(link));
    handle_deep_link(app_, link);
  }
  app_.shell.focus_main_window();
}

void ApplicationHooks::remember_deep_links(const std::vector<std::string>& urls) {
  if (auto current = app_.state.get<CurrentDeepLinks>())
    current->record(urls);
}

void ApplicationHooks::new_urls(const nlohmann::json& payload) {
  if (!payload.is_array())
    return;
  for (const auto& url : payload) {
    if (!url.is_string())
      return;
  }
  log::app().info("Deep link callback received with {} URL(s)", payload.size());
  remember_deep_links(payload.get<std::vector<std::string>>());
  for (const auto& url : payload) {
    const auto& text = url.get_ref<const std::string&>();
    log::app().info("Processing deep link: {}", redact_deep_link(text));
    handle_deep_link(app_, text);
  }
}

void ApplicationHooks::exit() {
  stop_update_task(app_);
  const std::vector<OutcomeWaiter> stream_waiters = stop_streams_for_exit(app_);
  stop_terminal_sessions(app_);
  confirm_streams_stopped(stream_waiters);
  shut_down_keep_awake(app_);
  record_clean_exit(app_);
}

}  // namespace quillon
