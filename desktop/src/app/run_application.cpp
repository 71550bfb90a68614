#include "app/run_application.hpp"

#include <cstdlib>

#include <boost/asio/post.hpp>
#include <memory>
#include <optional>

#include "app/app_identity.hpp"
#include "app/command_table.hpp"
#include "app/content_policy.hpp"
#include "app/dispatcher.hpp"
#include "app/hooks.hpp"
#include "app/permissions.hpp"
#include "authorization/origins.hpp"
#include "bridge/managed_state.hpp"
#include "bridge/runtime.hpp"
#include "config/deployment.hpp"
#include "core/logging.hpp"
#include "http/http_client.hpp"
#include "local_files/selected_local_files.hpp"
#include "platform/process_restart.hpp"
#include "process_job/process_job.hpp"
#include "shell/gtk/gtk_shell.hpp"
#include "signin/deep_link.hpp"
#include "signin/desktop_auth_states.hpp"
#include "stream_lifecycle/stream_lifecycle.hpp"
#include "terminal/pty_manager.hpp"
#include "updates/update_service.hpp"
#include "updates/update_state.hpp"

namespace quillon::embedded {
std::string_view start_page();
std::string_view window_icon_png();
}  // namespace quillon::embedded

namespace quillon {
namespace {

std::string initial_url() {
#if defined(QUILLON_DEV)
  if (const char* url = std::getenv("QUILLON_DEV_URL"); url != nullptr && url[0] != '\0') {
    return url;
  }
  return std::string(kDevelopmentUrl);
#else
  return std::string(kStartPageUrl);
#endif
}

// The pages that get the bridge: the start page, http://localhost on any
// port and the product's web origin. Match patterns carry no port.
std::vector<std::string> bridge_origins() {
  const std::string production_host(authorization::production_host().name);
  return {"app://localhost/*", "http://localhost/*", "https://" + production_host + "/*"};
}

WindowConfig main_window_config() {
  PolicedPage start = police_start_page(embedded::start_page());
  return WindowConfig {
    .application_id = std::string(kApplicationId), .title = std::string(kWindowTitle),
    .width = kWindowWidth, .height = kWindowHeight, .min_width = kWindowMinWidth,
    .min_height = kWindowMinHeight, .user_agent = std::string(kUserAgent),
    .initial_url = initial_url(), .content_policy = std::move(start.policy),
    .bridge_origins = bridge_origins(), .start_page = std::move(start.html),
    .icon_png = std::string(embedded::window_icon_png()),
    .deep_link_scheme = std::string(kDeepLinkScheme),
#if defined(QUILLON_DEV)
    .developer_tools = true,
#else
    .developer_tools = false,
#endif
  };
}

}  // namespace

int run_application(int argc, char** argv) {
  // Order of teardown: the shell (and with it the event loop) ends first,
  // then the runtime is stopped after the exit handler has run, then the
  // managed state goes with this frame.
  ManagedState state;
  Runtime runtime;
  // Shared state registered while building the application.
  state.manage(std::make_shared<PtyManager>(desktop_update_state()));
  state.manage(std::make_shared<StreamLifecycle>(desktop_update_state()));
  state.manage(std::make_shared<PendingDesktopAuthStates>());
  state.manage(std::make_shared<CurrentDeepLinks>());
  state.manage(std::make_shared<SelectedLocalFiles>());
  // One HTTP client for the process; every authorization still gets a
  // fresh connection of its own.
  state.manage(std::make_shared<http::HttpClient>());
  const CommandTable commands = application_commands();
  std::unique_ptr<GtkShell> shell;
  std::optional<AppContext> app;
  std::optional<ApplicationHooks> hooks;
  std::optional<Dispatcher> dispatcher;

  ShellCallbacks callbacks{
      .startup =
          [&] {
            // Process-tree control is chosen (and logged) once, at start, on
            // the blocking pool: asking for a scope of its own over D-Bus may
            // take seconds, and must neither hold up the window nor move the
            // application between groups once commands run. It starts once
            // the window exists, so that its probe process (and the signal
            // its end raises) cannot meet GTK opening the display. The first
            // command waits for the choice if it is still being made.
            boost::asio::post(runtime.blocking_pool(), [] { process_job::system_backend(); });
            hooks->startup();
          },
      .page_load =
          [&](std::string_view label, bool started) {
            hooks->page_load(label, started ? PageLoadEvent::started : PageLoadEvent::finished);
          },
      .second_instance = [&](const std::vector<std::string>& arguments,
                             const std::string& cwd) { hooks->second_instance(arguments, cwd); },
      .new_urls = [&](const nlohmann::json& urls) { hooks->new_urls(urls); },
      .invoke =
          [&](BridgeCall call, std::shared_ptr<DeliveryQueue> queue) {
            dispatcher->dispatch(std::move(call), std::move(queue));
          },
      .menu_event =
          [&](std::string_view item_id) {
            if (item_id != "check-for-updates")
              return;
            if (auto updates = state.get<UpdateService>())
              updates->check_from_menu();
          },
      .exit = [&] { hooks->exit(); },
  };
  shell = std::make_unique<GtkShell>(main_window_config(), std::move(callbacks));
  app.emplace(AppContext{*shell, state, runtime});
  hooks.emplace(*app);
  dispatcher.emplace(commands, *app);

  const int status = shell->run(argc, argv);
  runtime.stop();
  if (shell->restart_requested()) {
    // The exit steps have run and the window is gone: the program starts
    // again in this process, as it was invoked, so that a user-local
    // install's launcher starts the version that is now current.
    shell.reset();
    const std::vector<std::string> arguments(argv, argv + argc);
    log::app().info("Restarting Quillon Desktop");
    if (Status restarted = platform::replace_process(arguments); !restarted)
      log::app().error("Failed to restart Quillon Desktop: {}", restarted.error());
  }
  return status;
}

}  // namespace quillon
