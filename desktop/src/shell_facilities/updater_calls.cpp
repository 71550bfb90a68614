#include <memory>

#include "config/version.hpp"
#include "local_files/blocking_work.hpp"
#include "shell_facilities/facility_calls.hpp"
#include "updates/update_service.hpp"

namespace quillon::facilities {
namespace {

using Json = nlohmann::ordered_json;

boost::asio::awaitable<CommandResult> check(boost::asio::any_io_executor blocking,
                                            std::shared_ptr<UpdateService> updates) {
  auto work = [updates = std::move(updates)]() -> Result<Json> {
    Result<std::optional<FoundUpdate>> found = updates->check_for_page();
    if (!found)
      return fail(found.error());
    if (!*found)
      return Json(nullptr);
    Json release;
    release["version"] = (*found)->version;
    release["currentVersion"] = std::string(config::kVersion);
    release["notes"] = (*found)->notes;
    return release;
  };
  Result<Json> answer =
      co_await run_blocking<Json>(blocking, "background task failed", std::move(work));
  if (!answer)
    co_return std::unexpected(Json(answer.error()));
  co_return std::move(*answer);
}

// Downloading and installing go through the user's own update flow: its
// dialogs ask before anything is downloaded and again before anything is
// installed, and it installs only while no command, terminal session or
// file operation runs. The page can start it, never skip a question.
CommandEntry flow_call(std::string_view name) {
  return sync_call(name, [](CommandInvocation& call) -> CommandResult {
    auto updates = call.app->state.get<UpdateService>();
    if (!updates)
      return std::unexpected(Json("Updates are unavailable"));
    updates->check_from_menu();
    return Json(nullptr);
  });
}

}  // namespace

void add_updater_calls(std::vector<CommandEntry>& calls) {
  calls.push_back(CommandEntry{
      "plugin:updater|check",
      AsyncCommand([](CommandInvocation& call) -> std::expected<AsyncTask, nlohmann::json> {
        auto updates = call.app->state.get<UpdateService>();
        if (!updates)
          return std::unexpected(nlohmann::json("Updates are unavailable"));
        auto blocking = call.app->runtime.blocking_pool().get_executor();
        return AsyncTask([blocking, updates] { return check(blocking, updates); });
      })});
  calls.push_back(flow_call("plugin:updater|download"));
  calls.push_back(flow_call("plugin:updater|download_and_install"));
  calls.push_back(flow_call("plugin:updater|install"));
}

}  // namespace quillon::facilities
