#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/delivery_queue.hpp"
#include "shell/shell.hpp"

namespace quillon {

// How the main window is set up.
struct WindowConfig {
  std::string application_id;  // identifies the single instance on the session bus
  std::string title;           // window title
  int width = 0;               // initial size, logical pixels
  int height = 0;
  int min_width = 0;  // the window never gets smaller than this
  int min_height = 0;
  std::string user_agent;                   // for navigator.userAgent and every request
  std::string initial_url;                  // the first page
  std::string content_policy;               // header of the pages served from app://
  std::vector<std::string> bridge_origins;  // match patterns that get the bridge
  std::string start_page;                   // HTML of app://localhost/index.html
  std::string icon_png;                     // window icon as PNG bytes
  std::string deep_link_scheme;             // URLs of this scheme in the arguments are deep links
  bool developer_tools = false;
};

// What the application does when the shell reports something. Every callback
// runs on the UI thread.
struct ShellCallbacks {
  std::function<void()> startup;  // window exists, nothing loaded yet
  std::function<void(std::string_view label, bool started)> page_load;
  std::function<void(const std::vector<std::string>& arguments, const std::string& cwd)>
      second_instance;
  std::function<void(const nlohmann::json& urls)> new_urls;  // JSON array of URL strings
  std::function<void(BridgeCall call, std::shared_ptr<DeliveryQueue> queue)> invoke;
  std::function<void(std::string_view item_id)> menu_event;
  std::function<void()> exit;  // the final exit event
};

// The shell over GTK 3 and WebKitGTK: one GtkApplication with one window and
// one web view, both labelled "main". Not copyable or movable: GLib holds its
// address.
class GtkShell : public Shell {
 public:
  GtkShell(WindowConfig config, ShellCallbacks callbacks);
  GtkShell(const GtkShell&) = delete;
  GtkShell& operator=(const GtkShell&) = delete;
  ~GtkShell() override;

  // Runs the application until it exits; returns the process exit status.
  int run(int argc, char** argv);

  void post_to_main(std::function<void()> work) override;
  std::optional<std::string> web_view_url(std::string_view label) override;
  void focus_main_window() override;
  Status navigate(std::string_view label, const std::string& url) override;
  bool has_web_view(std::string_view label) override;
  Status open_url(const std::string& url) override;
  bool has_main_window() override;
  void unminimize_main_window() override;
  void show_main_window() override;
  bool any_window_focused() override;
  void set_window_focus_listener(std::function<void()> listener) override;
  void emit_event(std::string_view label, std::string_view event,
                  const nlohmann::json& payload) override;
  void request_exit(int status) override;
  std::optional<WindowFacts> window_facts(std::string_view label) override;
  std::vector<MonitorFacts> monitors() override;
  Status toggle_maximize(std::string_view label) override;
  std::vector<WebViewFacts> web_views() override;
  Status toggle_developer_tools(std::string_view label) override;
  std::string engine_version() override;

  // File dialogs
  void pick_files(std::function<void(std::optional<std::vector<std::string>>)> done) override;
  void choose_save_path(const std::string& proposed_name,
                        std::function<void(std::optional<std::string>)> done) override;

  // Message dialogs and restart.
  void show_message_dialog(MessageDialog dialog,
                           std::function<void(std::optional<std::size_t>)> answered) override;
  void request_restart() override;
  // Whether the event loop ended for a restart: the caller starts the
  // program again once everything else has ended.
  bool restart_requested() const;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace quillon
