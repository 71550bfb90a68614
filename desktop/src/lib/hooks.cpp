/*
 * Responds to the application's life events: start-up, page loads, a second launch, incoming URLs
 * and exit. Deep links reach handle_deep_link by two routes, as command-line arguments of a second
 * launch or as a JSON array of strings. Start-up and exit call their named steps in the order
 * written.
 */
#include "lib/hooks.hpp"

#include <boost/url/parse.hpp>

#include "core/logging.hpp"
#include "core/uuid.hpp"
#include "platform/app_data_dir.hpp"
#include "signin/deep_link.hpp"

namespace quillon {
namespace {

// Start-up steps of subsystems that arrive later. Each is a named step so
// that the order stays visible; until its subsystem exists it does nothing.
void read_and_write_lifecycle_receipt(AppContext&, const std::filesystem::path*,
                                      const std::string&) {}
void start_keep_awake(AppContext&) {}
void start_agent_notifications(AppContext&) {}
void register_deep_link_schemes(AppContext&) {}
void start_update_task(AppContext&) {}

// Exit steps of subsystems that arrive later.
void stop_streams_for_exit(AppContext&) {}
void stop_terminal_sessions(AppContext&) {}
void confirm_streams_stopped(AppContext&) {}
void shut_down_keep_awake(AppContext&) {}
void record_clean_exit(AppContext&) {}

// Text that is not an absolute URI, such as a plain flag or a file path, fails to parse and counts
// as no link.
bool is_deep_link(std::string_view text) {
  auto parsed = boost::urls::parse_absolute_uri(text);
  return parsed && parsed->scheme() == kDeepLinkScheme;
}

}  // namespace

void ApplicationHooks::startup() {
  // A missing directory is only logged: start-up goes on, and the receipt step is given a null
  // pointer in place of the path.
  auto data_dir = platform::application_data_dir();
  if (!data_dir) {
    log::app().warn("Application data directory unavailable: {}", data_dir.error());
  }
  const std::string launch_id = Uuid::new_v4().simple();
  read_and_write_lifecycle_receipt(app_, data_dir ? &*data_dir : nullptr, launch_id);
  start_keep_awake(app_);
  start_agent_notifications(app_);
  register_deep_link_schemes(app_);
  start_update_task(app_);
  log::app().info("Quillon Desktop initialized");
}

void ApplicationHooks::page_load(std::string_view label, PageLoadEvent event) {
  if (label != kMainLabel || event != PageLoadEvent::started) return;
  // Streamed commands of the replaced page are stopped here once they exist.
}

void ApplicationHooks::second_instance(const std::vector<std::string>& arguments,
                                       std::string_view) {
  log::app().info("Single instance callback with {} argument(s)", arguments.size());
  for (const std::string& argument : arguments) {
    // Other arguments are passed over, so a link is found at any position, and several links are
    // handled in their order.
    if (!is_deep_link(argument)) continue;
    log::app().info("Processing deep link from CLI arg: {}", argument);
    handle_deep_link(app_, argument);
  }
  // Runs even when no argument was a link, so a plain second launch still asks for the main window
  // to be focused.
  app_.shell.focus_main_window();
}

void ApplicationHooks::new_urls(const nlohmann::json& payload) {
  if (!payload.is_array()) return;
  // The whole array is checked before any link is handled: a URL followed by the number 5 handles
  // nothing, not even the URL. This also makes the string access in the second loop valid.
  for (const auto& url : payload) {
    if (!url.is_string()) return;
  }
  log::app().info("Deep link callback received with {} URL(s)", payload.size());
  for (const auto& url : payload) {
    const auto& text = url.get_ref<const std::string&>();
    log::app().info("Processing deep link: {}", text);
    handle_deep_link(app_, text);
  }
}

void ApplicationHooks::exit() {
  stop_streams_for_exit(app_);
  stop_terminal_sessions(app_);
  confirm_streams_stopped(app_);
  shut_down_keep_awake(app_);
  record_clean_exit(app_);
}

}  // namespace quillon
