/*
 * Lets a page send a named event with a JSON payload to every web view or to one chosen by label.
 * Both calls read and check the event through read_event before they emit anything, so a bad name
 * reaches no view. They run synchronously and answer null on success.
 */
#include <algorithm>
#include <string>

#include "core/ascii.hpp"
#include "shell_facilities/facility_calls.hpp"

namespace quillon::facilities {
namespace {

using Json = nlohmann::ordered_json;

// In bytes; the error text in read_event repeats the number.
constexpr std::size_t kLongestEventName = 256;

// Event names are short words of letters, digits and "-", "/", ":", "_".
bool is_event_name(std::string_view name) {
  // For example "chat/item-1:done" passes, while "chat.done" fails on the dot and "chat done" on
  // the space.
  return !name.empty() && name.size() <= kLongestEventName && std::ranges::all_of(name, [](char c) {
    return is_ascii_alpha(c) || (c >= '0' && c <= '9') || c == '-' || c == '/' || c == ':' ||
           c == '_';
  });
}

struct PageEvent {
  std::string name;
  nlohmann::json payload;
};

std::expected<PageEvent, Json> read_event(CommandInvocation& call) {
  const ArgumentReader reader(call);
  auto name = reader.text("event");
  if (!name)
    return std::unexpected(name.error());
  if (!is_event_name(*name))
    return std::unexpected(reader.invalid(
        "event", "an event name is 1 to 256 letters, digits, \"-\", \"/\", \":\" or \"_\""));
  // The payload is moved out of call.args rather than copied, so read the event once per
  // invocation. A missing payload is sent as null.
  const auto payload = call.args.find("payload");
  return PageEvent{std::move(*name),
                   payload == call.args.end() ? nlohmann::json(nullptr) : std::move(*payload)};
}

}  // namespace

void add_event_calls(std::vector<CommandEntry>& calls) {
  // To every web view of the application, the caller's included.
  calls.push_back(sync_call("plugin:event|emit", [](CommandInvocation& call) -> CommandResult {
    auto event = read_event(call);
    if (!event)
      return std::unexpected(event.error());
    for (const WebViewFacts& view : call.app->shell.web_views())
      call.app->shell.emit_event(view.label, event->name, event->payload);
    return Json(nullptr);
  }));
  calls.push_back(sync_call("plugin:event|emit_to", [](CommandInvocation& call) -> CommandResult {
    auto target = ArgumentReader(call).text("target");
    if (!target)
      return std::unexpected(target.error());
    auto event = read_event(call);
    if (!event)
      return std::unexpected(event.error());
    // Checked last, so a bad event name is reported ahead of an unknown target.
    if (!call.app->shell.has_web_view(*target))
      return std::unexpected(Json("There is no web view " + *target));
    call.app->shell.emit_event(*target, event->name, event->payload);
    return Json(nullptr);
  }));
}

}  // namespace quillon::facilities
