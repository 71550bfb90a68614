/*
 * Turns the page's file commands into internal request objects and runs them. An authorized call
 * goes through argument decoding, approval, a check of type and path and the translation to
 * snake_case members before it reaches the executor; a failure at one step ends the call with that
 * step's error. The probe skips these steps and sends a fixed request to the same executor. Both
 * handlers return a task that refers to the application, which must outlive it.
 */
#include "desktop_files/desktop_file_commands.hpp"

#include <utility>

#include "authorization/authorized_message.hpp"
#include "bridge/arguments.hpp"
#include "updates/update_state.hpp"

namespace quillon {
namespace {

constexpr const char* kAuthorizedRequest = "authorized_desktop_file_request";
constexpr const char* kProbe = "probe_desktop_file_bridge";

// A value that is not an object has no members to find, so it gives null too. Callers cannot tell
// an absent member from one that is null.
nlohmann::json member_or_null(const nlohmann::json& message, std::string_view name) {
  auto found = message.find(name);
  return found == message.end() ? nlohmann::json(nullptr) : *found;
}

// The error text becomes a JSON string, the form in which a command reports failure.
CommandResult answer(Result<nlohmann::ordered_json> result) {
  if (!result)
    return std::unexpected(nlohmann::ordered_json(result.error()));
  return std::move(*result);
}

}  // namespace

nlohmann::json desktop_file_request_from(const std::string& type,
                                         const nlohmann::json& authorized) {
  nlohmann::json request = nlohmann::json::object();
  request["type"] = type;
  request["path"] = member_or_null(authorized, "path");
  // Types without a branch here, such as file_stat, get only `type` and `path`.
  if (type == "file_read") {
    const nlohmann::json range = member_or_null(authorized, "range");
    // [10, 20] gives 10 and 20, [10] gives 10 and null, and a range that is not an array gives two
    // nulls, which the decoder reads as absent.
    const bool listed = range.is_array();
    request["range_start"] = listed && range.size() > 0 ? range[0] : nlohmann::json(nullptr);
    request["range_end"] = listed && range.size() > 1 ? range[1] : nlohmann::json(nullptr);
    request["max_full_bytes"] = member_or_null(authorized, "maxFullBytes");
    request["max_result_bytes"] = member_or_null(authorized, "maxResultBytes");
  } else if (type == "file_write" || type == "file_append") {
    request["content"] = member_or_null(authorized, "content");
    // Only the JSON value true turns base64 on; the text "true" does not.
    request["is_base64"] = member_or_null(authorized, "isBase64") == nlohmann::json(true);
    request["allowed_root"] = member_or_null(authorized, "allowedRoot");
  }
  return request;
}

boost::asio::awaitable<CommandResult> authorized_desktop_file_request(
    authorization::AuthorizationServices authorization, DesktopFileServices files,
    DesktopFileCall call) {
  // From here on only the value returned by the approval is read; the members of `call` have been
  // moved away.
  Result<nlohmann::json> authorized = co_await authorization::authorize_desktop_operation(
      std::move(authorization), std::move(call.page_origin), std::move(call.authorization_id),
      std::move(call.message), std::nullopt);
  if (!authorized)
    co_return std::unexpected(nlohmann::ordered_json(authorized.error()));
  auto type = authorization::require_operation_type(*authorized, authorization::kFileRequestTypes);
  if (!type)
    co_return std::unexpected(nlohmann::ordered_json(type.error()));
  // Only presence is checked here. A path that is null or not a string is refused later, when the
  // executor decodes the request.
  if (!authorized->contains("path"))
    co_return std::unexpected(nlohmann::ordered_json(kFilePathMissing));
  nlohmann::json request = desktop_file_request_from(*type, *authorized);
  co_return answer(co_await execute_desktop_file_request(files, std::move(request)));
}

boost::asio::awaitable<CommandResult> probe_desktop_file_bridge(DesktopFileServices files) {
  // nlohmann reads a list of pairs that each start with a string as an object, so this is an
  // object with two members.
  nlohmann::json request = {{"type", "file_stat"}, {"path", "."}};
  co_return answer(co_await execute_desktop_file_request(files, std::move(request)));
}

std::vector<CommandEntry> desktop_file_commands(
    std::function<std::function<void()>(AppContext&)> on_approved) {
  std::vector<CommandEntry> commands;
  commands.push_back(
      {kAuthorizedRequest, AsyncCommand([on_approved](CommandInvocation& call)
                                            -> std::expected<AsyncTask, nlohmann::json> {
         // Arguments are decoded before the task is made, so a malformed call fails without
         // starting a coroutine.
         auto approval = ArgumentReader(call).approval();
         if (!approval)
           return std::unexpected(approval.error());
         AppContext& app = *call.app;
         DesktopFileCall file_call{
             .page_origin = call.origin,
             .authorization_id = std::move(approval->authorization_id),
             .message = std::move(approval->message),
         };
         // on_approved is called once per command call, before the task exists; only the callback
         // it returns goes into the task.
         std::function<void()> approved = on_approved ? on_approved(app) : nullptr;
         // The closure owns its data and does not refer to `call`. It is mutable because running
         // it moves file_call out, so a task is good for one run.
         return AsyncTask(
             [&app, approved = std::move(approved),
              file_call = std::move(file_call)]() mutable -> boost::asio::awaitable<CommandResult> {
               // The handle stays in this coroutine's frame until the awaited request ends, since
               // only the result of http.get() is passed on.
               auto http = app.state.get<http::HttpClient>();
               DesktopFileServices files{desktop_update_state(),
                                         app.runtime.blocking_pool().get_executor()};
               // Named, not a temporary: GCC 12 destroys aggregate temporaries
               // inside a co_await expression twice.
               authorization::AuthorizationServices authorization{http.get(), approved};
               co_return co_await authorized_desktop_file_request(
                   std::move(authorization), std::move(files), std::move(file_call));
             });
       })});
  commands.push_back(
      {kProbe,
       AsyncCommand([](CommandInvocation& call) -> std::expected<AsyncTask, nlohmann::json> {
         AppContext& app = *call.app;
         return AsyncTask([&app]() -> boost::asio::awaitable<CommandResult> {
           DesktopFileServices files{desktop_update_state(),
                                     app.runtime.blocking_pool().get_executor()};
           co_return co_await probe_desktop_file_bridge(std::move(files));
         });
       })});
  return commands;
}

}  // namespace quillon
