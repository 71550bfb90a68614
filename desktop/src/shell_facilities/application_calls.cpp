#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/app_identity.hpp"
#include "core/ascii.hpp"
#include "platform/app_data_dir.hpp"
#include "platform/os_info.hpp"
#include "shell_facilities/facility_calls.hpp"
#include "signin/deep_link.hpp"

namespace quillon::facilities {
namespace {

using Json = nlohmann::ordered_json;

CommandEntry constant_call(std::string_view name, Json value) {
  return sync_call(name,
                   [value = std::move(value)](CommandInvocation&) { return CommandResult(value); });
}

// The user's language as a BCP 47 tag from the locale settings of the
// environment ("de_CH.UTF-8" gives "de-CH"); nothing for the C locale or a
// value that is not a plain language tag.
std::optional<std::string> locale_tag() {
  for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value == nullptr || *value == '\0')
      continue;
    std::string_view text(value);
    text = text.substr(0, text.find_first_of(".@"));
    if (text.empty() || text == "C" || text == "POSIX" || text.size() > 35)
      return std::nullopt;
    std::string tag;
    for (const char c : text) {
      if (c == '_' || c == '-')
        tag.push_back('-');
      else if (is_ascii_alpha(c) || (c >= '0' && c <= '9'))
        tag.push_back(c);
      else
        return std::nullopt;
    }
    return tag;
  }
  return std::nullopt;
}

}  // namespace

void add_application_calls(std::vector<CommandEntry>& calls) {
  calls.push_back(constant_call("plugin:app|version", Json(std::string(kVersion))));
  calls.push_back(constant_call("plugin:app|name", Json(std::string(kProductName))));
  calls.push_back(constant_call("plugin:app|identifier", Json(std::string(kApplicationId))));
  calls.push_back(constant_call("plugin:app|supports_multiple_windows", Json(false)));
  calls.push_back(sync_call("plugin:app|shell_version", [](CommandInvocation& call) {
    return CommandResult(Json(call.app->shell.engine_version()));
  }));
  // The desktop raises no application-wide events of its own (those are the
  // mobile systems' back button and the like), so a listener is registered
  // and removed by its number and never called.
  calls.push_back(sync_call("plugin:app|register_listener", [](CommandInvocation& call) {
    static std::atomic<std::uint32_t> next{1};
    if (auto event = ArgumentReader(call).text("event"); !event)
      return CommandResult(std::unexpected(event.error()));
    return CommandResult(Json(next.fetch_add(1)));
  }));
  calls.push_back(sync_call("plugin:app|remove_listener", [](CommandInvocation& call) {
    if (auto id = integer_argument(call, "id", 0, UINT32_MAX, 0); !id)
      return CommandResult(std::unexpected(id.error()));
    return CommandResult(Json(nullptr));
  }));

  calls.push_back(constant_call("plugin:os|exe_extension",
                                Json(std::string(platform::executable_extension()))));
  calls.push_back(constant_call("plugin:os|family", Json(std::string(platform::os_family()))));
  calls.push_back(sync_call("plugin:os|locale", [](CommandInvocation&) {
    const auto tag = locale_tag();
    return CommandResult(tag ? Json(*tag) : Json(nullptr));
  }));
  calls.push_back(sync_call("plugin:os|os_type", [](CommandInvocation&) {
    return CommandResult(Json(platform::operating_system_facts().platform));
  }));
  calls.push_back(sync_call("plugin:os|platform", [](CommandInvocation&) {
    return CommandResult(Json(platform::operating_system_facts().platform));
  }));
  calls.push_back(sync_call("plugin:os|arch", [](CommandInvocation&) {
    return CommandResult(Json(platform::operating_system_facts().arch));
  }));
  calls.push_back(sync_call("plugin:os|version", [](CommandInvocation&) {
    return CommandResult(Json(platform::operating_system_facts().release));
  }));

  calls.push_back(sync_call("plugin:path|app_data_dir", [](CommandInvocation&) -> CommandResult {
    auto folder = platform::application_data_dir();
    if (!folder)
      return std::unexpected(Json(folder.error()));
    return Json(folder->string());
  }));
  calls.push_back(sync_call("plugin:path|temp_dir", [](CommandInvocation&) -> CommandResult {
    std::error_code error;
    const auto folder = std::filesystem::temp_directory_path(error);
    if (error)
      return std::unexpected(
          shell_failure("Could not resolve the temporary folder", error.message()));
    return Json(folder.string());
  }));

  // Sign-in links are reported without their token.
  calls.push_back(sync_call("plugin:deep-link|get_current", [](CommandInvocation& call) {
    auto links = call.app->state.get<CurrentDeepLinks>();
    const auto current = links ? links->current() : std::nullopt;
    return CommandResult(current ? Json(*current) : Json(nullptr));
  }));
}

}  // namespace quillon::facilities
