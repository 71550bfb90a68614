#pragma once

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "shell/delivery_queue.hpp"
#include "shell/shell.hpp"

namespace quillon {

// A shell without a window, for tests of commands and hooks. The "UI thread"
// is whoever calls run_pending(); web views are labels with a URL and a
// delivery queue whose batches the test drains.
class HeadlessShell : public Shell {
 public:
  struct Event {
    std::string label;
    std::string name;
    nlohmann::json payload;
  };

  HeadlessShell();

  void post_to_main(std::function<void()> work) override;
  std::optional<std::string> web_view_url(std::string_view label) override;
  // Records the navigation and makes `url` the web view's URL; fails for a
  // label that set_url never named.
  Status navigate(std::string_view label, const std::string& url) override;
  bool has_web_view(std::string_view label) override;
  // Records the URL; opening succeeds unless open_url_failure is set.
  Status open_url(const std::string& url) override;
  std::vector<std::string> opened_urls() const;
  std::optional<std::string> open_url_failure;
  void focus_main_window() override {
    ++focus_requests;
    window_requests.emplace_back("focus");
  }
  bool has_main_window() override { return main_window; }
  void unminimize_main_window() override { window_requests.emplace_back("unminimize"); }
  void show_main_window() override { window_requests.emplace_back("show"); }
  bool any_window_focused() override { return focused; }
  void set_window_focus_listener(std::function<void()> listener) override {
    focus_listener = std::move(listener);
  }
  void emit_event(std::string_view label, std::string_view event,
                  const nlohmann::json& payload) override;
  void request_exit(int status) override {
    exit_requested = true;
    exit_status = status;
  }
  // The main window's facts are `window`; other labels have no window.
  std::optional<WindowFacts> window_facts(std::string_view label) override;
  std::vector<MonitorFacts> monitors() override { return displays; }
  Status toggle_maximize(std::string_view label) override;
  std::vector<WebViewFacts> web_views() override;
  Status toggle_developer_tools(std::string_view label) override;
  std::string engine_version() override { return "headless"; }

  // Runs posted work until none is left; returns how many ran.
  int run_pending();

  void set_url(std::string label, std::optional<std::string> url);
  // The delivery queue of a web view (created on first use).
  std::shared_ptr<DeliveryQueue> queue(const std::string& label);
  // Takes and finishes every waiting batch of a web view, as a page would.
  std::vector<Delivery> drain(const std::string& label);
  std::vector<Event> events() const;

  // The navigations asked for, in order: label and URL.
  std::vector<std::pair<std::string, std::string>> navigations() const;

  int focus_requests = 0;
  // What was asked of the main window, in order ("unminimize", "show",
  // "focus"). UI thread only, like the requests.
  std::vector<std::string> window_requests;
  bool main_window = true;
  bool focused = false;
  std::function<void()> focus_listener;
  bool exit_requested = false;
  int exit_status = 0;
  WindowFacts window{.title = "Quillon",
                     .inner_width = 1280,
                     .inner_height = 800,
                     .outer_width = 1280,
                     .outer_height = 800,
                     .visible = true,
                     .decorated = true,
                     .resizable = true,
                     .theme = "light"};
  std::vector<MonitorFacts> displays{
      {.name = "headless", .width = 1920, .height = 1080, .primary = true}};
  bool developer_tools = false;  // whether the build has them
  bool developer_tools_open = false;

  // File dialogs: each dialog takes the next scripted answer (nothing, as
  // a cancel, when none is left) and answers at once. The proposed names
  // are recorded in order. UI thread only, like the dialogs.
  void pick_files(std::function<void(std::optional<std::vector<std::string>>)> done) override;
  void choose_save_path(const std::string& proposed_name,
                        std::function<void(std::optional<std::string>)> done) override;
  std::deque<std::optional<std::vector<std::string>>> picked_files;
  std::deque<std::optional<std::string>> chosen_save_paths;
  std::vector<std::string> proposed_save_names;
  int open_dialogs_shown = 0;

  // Message dialogs and restart. Each dialog shown is recorded and answered
  // at once from dialog_answers (front first; nothing when it is empty, as
  // when the dialog is closed).
  void show_message_dialog(MessageDialog dialog,
                           std::function<void(std::optional<std::size_t>)> answered) override;
  void request_restart() override { restart_requested = true; }
  std::vector<MessageDialog> dialogs_shown() const;
  std::deque<std::optional<std::size_t>> dialog_answers;  // guarded by the shell's lock
  bool restart_requested = false;

 private:
  mutable std::mutex mutex_;
  std::deque<std::function<void()>> posted_;
  std::map<std::string, std::optional<std::string>, std::less<>> urls_;
  std::map<std::string, std::shared_ptr<DeliveryQueue>, std::less<>> queues_;
  std::vector<Event> events_;
  std::vector<std::pair<std::string, std::string>> navigations_;
  std::vector<std::string> opened_urls_;
  std::vector<MessageDialog> dialogs_;
};

}  // namespace quillon
