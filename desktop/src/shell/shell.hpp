#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/bounded_json.hpp"
#include "core/result.hpp"

namespace quillon {

// The label of the application's only window and its web view.
inline constexpr std::string_view kMainLabel = "main";

// A command call as it arrives from a document's bridge. The shell has
// already checked that the document is the one its web view shows.
struct BridgeCall {
  std::string label;  // the calling web view
  std::uint64_t call_id = 0;
  std::string name;
  nlohmann::json args;  // an object
  // The calling document's origin, as the document itself knows it.
  std::string origin;
  // A load that will replace the calling document has already begun: the
  // document belongs to an earlier page generation than the current one.
  bool superseded = false;
  // Why the arguments did not decode (too large, too deep, not JSON).
  std::optional<JsonRefusal> args_refused;
};

// A display attached to the desktop, in the desktop's logical pixels.
struct MonitorFacts {
  std::string name;  // the connector or model name, empty when unknown
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  double scale_factor = 1.0;
  bool primary = false;
};

// What can be read about a window without changing it. Positions and sizes
// are logical pixels; the inner size is the content's, the outer size
// includes the decorations the application draws.
struct WindowFacts {
  std::string title;
  int x = 0;
  int y = 0;
  int inner_width = 0;
  int inner_height = 0;
  int outer_width = 0;
  int outer_height = 0;
  bool maximized = false;
  bool minimized = false;
  bool fullscreen = false;
  bool focused = false;
  bool visible = false;
  bool decorated = false;
  bool resizable = false;
  double scale_factor = 1.0;
  std::string theme;                    // "light" or "dark"
  std::optional<MonitorFacts> monitor;  // the display it is mostly on
};

// A web view, its place inside its window and its size, logical pixels.
struct WebViewFacts {
  std::string label;
  std::string window;  // the label of the window holding it
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// A modal message dialog: a title, a text, its buttons in order and the
// kind of icon it shows.
struct MessageDialog {
  enum class Kind : std::uint8_t { information, warning, error };
  std::string title;
  std::string text;
  std::vector<std::string> buttons;
  Kind kind = Kind::information;
};

// What the program needs from the web-view application shell. One GTK
// implementation runs the real window; a headless one backs tests of
// commands without a window.
class Shell {
 public:
  virtual ~Shell() = default;

  // Runs `work` on the UI (event-loop) thread, the only thread that may touch
  // windows and web views. Safe to call from any thread.
  virtual void post_to_main(std::function<void()> work) = 0;

  // The current URL of the web view with this label, or nothing when there
  // is no such web view or it has no URL. UI thread only.
  virtual std::optional<std::string> web_view_url(std::string_view label) = 0;

  // Gives the main window the keyboard focus (showing and raising it).
  // UI thread only.
  virtual void focus_main_window() = 0;

  // Opens the URL with the desktop's handler for its scheme (the browser,
  // the mail program). The caller has checked what may be opened; the error
  // is the desktop's. UI thread only.
  virtual Status open_url(const std::string& url) = 0;

  // Whether a web view with this label exists. UI thread only.
  virtual bool has_web_view(std::string_view label) = 0;

  // Loads `url` as the new page of the web view with this label (a main-page
  // load, like any other). Fails when there is no such web view. UI thread
  // only.
  virtual Status navigate(std::string_view label, const std::string& url) = 0;

  // Whether the main window exists. UI thread only.
  virtual bool has_main_window() = 0;
  // Asks the window system to bring the main window back from the minimised
  // state. The request may be ignored. UI thread only.
  virtual void unminimize_main_window() = 0;
  // Shows the main window if it was hidden. UI thread only.
  virtual void show_main_window() = 0;
  // Whether any window of the application has the input focus; a window
  // whose focus cannot be read counts as unfocused. UI thread only.
  virtual bool any_window_focused() = 0;
  // Has `listener` called on the UI thread each time a window of the
  // application gains the input focus. There is one listener; a later call
  // replaces it, an empty function removes it. UI thread only.
  virtual void set_window_focus_listener(std::function<void()> listener) = 0;

  // Sends an event to the page of a web view (the page's listen()).
  // Safe to call from any thread.
  virtual void emit_event(std::string_view label, std::string_view event,
                          const nlohmann::json& payload) = 0;

  // Asks the event loop to end; the exit handler runs before it does, and
  // the process ends with `status`.
  virtual void request_exit(int status = 0) = 0;

  // Window and web-view queries. UI thread only.
  //
  // The facts of the window with this label, or nothing when there is none.
  virtual std::optional<WindowFacts> window_facts(std::string_view label) = 0;
  // Every display of the desktop, the primary one marked.
  virtual std::vector<MonitorFacts> monitors() = 0;
  // Maximizes the window, or restores it when it is maximized. Fails when
  // there is no such window.
  virtual Status toggle_maximize(std::string_view label) = 0;
  // Every web view of the application.
  virtual std::vector<WebViewFacts> web_views() = 0;
  // Opens the web view's developer tools, or closes them when open. Fails
  // when there is no such web view or the build has no developer tools.
  virtual Status toggle_developer_tools(std::string_view label) = 0;
  // The name and version of the web engine the shell runs on.
  virtual std::string engine_version() = 0;

  // File dialogs. Both are native dialogs parented to the main window that
  // never block the event loop: the window repaints and other commands are
  // answered while one is open. Called on the UI thread; `done` runs there
  // once, when the user has chosen or cancelled.
  //
  // Multi-file open dialog parented to the main window. `done` runs on the
  // UI thread with the chosen paths, or nothing when cancelled.
  virtual void pick_files(std::function<void(std::optional<std::vector<std::string>>)> done) = 0;
  // Save dialog parented to the main window proposing `proposed_name`;
  // `done` gets the chosen path or nothing when cancelled.
  virtual void choose_save_path(const std::string& proposed_name,
                                std::function<void(std::optional<std::string>)> done) = 0;

  // Message dialogs and restart.
  //
  // Shows a message dialog parented to the main window (when it exists) and
  // returns at once; `answered` is called once on the UI thread with the
  // index of the chosen button, or nothing when the dialog was closed
  // otherwise (also when the application exits first). UI thread only.
  virtual void show_message_dialog(MessageDialog dialog,
                                   std::function<void(std::optional<std::size_t>)> answered) = 0;
  // Like request_exit, and once the exit steps have run the program starts
  // again in this process: the program as it was invoked (argv[0], looked up
  // on PATH when it has no slash) with the original arguments. Safe to call
  // from any thread.
  virtual void request_restart() = 0;
};

}  // namespace quillon
