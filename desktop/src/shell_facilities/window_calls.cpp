/*
 * Answers the page's questions about windows, monitors and web views, and toggles maximizing and
 * the developer tools. Window queries share window_query, which looks up the caller's window by
 * label and passes its facts to a small function that picks the answer. Facts are fetched from the
 * shell on each call and nothing is cached here. The monitor calls and the web view list cover the
 * whole application, while the other calls concern the calling page's own window or web view.
 */
#include <optional>
#include <string>

#include "shell_facilities/facility_calls.hpp"

namespace quillon::facilities {
namespace {

using Json = nlohmann::ordered_json;

// Shared by the three monitor calls, so a monitor has the same shape in each answer.
Json monitor_json(const MonitorFacts& monitor) {
  Json object;
  // A monitor without a name is reported as null rather than as empty text.
  object["name"] = monitor.name.empty() ? Json(nullptr) : Json(monitor.name);
  // A braced list of pairs that each start with a string becomes a JSON object, here {"x": ...,
  // "y": ...}, not an array of arrays.
  object["position"] = {{"x", monitor.x}, {"y", monitor.y}};
  object["size"] = {{"width", monitor.width}, {"height", monitor.height}};
  object["scaleFactor"] = monitor.scale_factor;
  object["primary"] = monitor.primary;
  return object;
}

Json state_json(const WindowFacts& facts) {
  Json state;
  state["maximized"] = facts.maximized;
  state["minimized"] = facts.minimized;
  state["fullscreen"] = facts.fullscreen;
  state["focused"] = facts.focused;
  state["visible"] = facts.visible;
  state["decorated"] = facts.decorated;
  state["resizable"] = facts.resizable;
  return state;
}

// A read-only query of the calling page's window.
template <typename Answer>
CommandEntry window_query(std::string_view name, Answer answer) {
  // `answer` is captured by value because the entry is called long after window_query has
  // returned.
  return sync_call(name, [answer](CommandInvocation& call) -> CommandResult {
    const std::optional<WindowFacts> facts = call.app->shell.window_facts(call.label);
    // The facts are optional, so this check has to come before `answer` dereferences them.
    if (!facts)
      return std::unexpected(Json("The calling page has no window"));
    return answer(*facts);
  });
}

// The calling page's own web view.
std::optional<WebViewFacts> own_web_view(CommandInvocation& call) {
  // Compares labels with the caller's and stops at the first match; without a match the callers
  // report an error.
  for (WebViewFacts& view : call.app->shell.web_views()) {
    if (view.label == call.label)
      return std::move(view);
  }
  return std::nullopt;
}

}  // namespace

void add_window_calls(std::vector<CommandEntry>& calls) {
  calls.push_back(window_query("plugin:window|title",
                               [](const WindowFacts& facts) { return Json(facts.title); }));
  calls.push_back(window_query("plugin:window|position", [](const WindowFacts& facts) {
    return Json{{"x", facts.x}, {"y", facts.y}};
  }));
  // Inner and outer size are separate facts of the same window, each with its own call.
  calls.push_back(window_query("plugin:window|inner_size", [](const WindowFacts& facts) {
    return Json{{"width", facts.inner_width}, {"height", facts.inner_height}};
  }));
  calls.push_back(window_query("plugin:window|outer_size", [](const WindowFacts& facts) {
    return Json{{"width", facts.outer_width}, {"height", facts.outer_height}};
  }));
  // state_json already has the signature window_query expects, so it is passed directly.
  calls.push_back(window_query("plugin:window|state", state_json));
  calls.push_back(window_query("plugin:window|scale_factor",
                               [](const WindowFacts& facts) { return Json(facts.scale_factor); }));
  calls.push_back(window_query("plugin:window|theme",
                               [](const WindowFacts& facts) { return Json(facts.theme); }));
  calls.push_back(window_query("plugin:window|current_monitor", [](const WindowFacts& facts) {
    // The window may have no current monitor; the answer is then null and not an error.
    return facts.monitor ? monitor_json(*facts.monitor) : Json(nullptr);
  }));
  // The lambda names no return type, so both returns are wrapped in CommandResult to make the
  // deduced types agree.
  calls.push_back(sync_call("plugin:window|primary_monitor", [](CommandInvocation& call) {
    for (const MonitorFacts& monitor : call.app->shell.monitors()) {
      if (monitor.primary)
        return CommandResult(monitor_json(monitor));
    }
    // Reached when no monitor is marked primary, which includes an empty list.
    return CommandResult(Json(nullptr));
  }));
  calls.push_back(sync_call("plugin:window|available_monitors", [](CommandInvocation& call) {
    // Starts as an explicit array so that having no monitors gives [] and not null.
    Json monitors = Json::array();
    for (const MonitorFacts& monitor : call.app->shell.monitors())
      monitors.push_back(monitor_json(monitor));
    return CommandResult(std::move(monitors));
  }));
  calls.push_back(
      sync_call("plugin:window|toggle_maximize", [](CommandInvocation& call) -> CommandResult {
        // The label comes from the invocation and not from an argument, so a page can toggle only
        // its own window.
        if (auto done = call.app->shell.toggle_maximize(call.label); !done)
          return std::unexpected(Json(done.error()));
        return Json(nullptr);
      }));

  calls.push_back(sync_call("plugin:webview|list", [](CommandInvocation& call) {
    Json views = Json::array();
    // Lists the views of every window, each with the label of the window it belongs to.
    for (const WebViewFacts& view : call.app->shell.web_views())
      views.push_back(Json{{"label", view.label}, {"windowLabel", view.window}});
    return CommandResult(std::move(views));
  }));
  calls.push_back(
      sync_call("plugin:webview|position", [](CommandInvocation& call) -> CommandResult {
        // Read from the web view's own facts, which are separate from the window's position.
        const auto view = own_web_view(call);
        if (!view)
          return std::unexpected(Json("The calling page has no web view"));
        return Json{{"x", view->x}, {"y", view->y}};
      }));
  calls.push_back(sync_call("plugin:webview|size", [](CommandInvocation& call) -> CommandResult {
    const auto view = own_web_view(call);
    if (!view)
      return std::unexpected(Json("The calling page has no web view"));
    return Json{{"width", view->width}, {"height", view->height}};
  }));
  calls.push_back(
      sync_call("plugin:webview|toggle_devtools", [](CommandInvocation& call) -> CommandResult {
        // Uses the caller's label as well; a failure passes the shell's error on to the page
        // unchanged.
        if (auto done = call.app->shell.toggle_developer_tools(call.label); !done)
          return std::unexpected(Json(done.error()));
        return Json(nullptr);
      }));
}

}  // namespace quillon::facilities
