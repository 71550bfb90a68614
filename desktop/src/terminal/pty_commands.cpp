/*
 * Builds the command table that links terminal command names to their handlers. A handler works in
 * two stages: it first reads arguments and application state and may refuse at once, then returns
 * a task that owns its inputs and does the asynchronous work. The authorized commands share
 * decode_call() for the first stage and hand over to the execute functions for the second. The
 * plain kill skips approval and goes straight to the manager.
 */
#include "terminal/pty_commands.hpp"

#include "bridge/arguments.hpp"
#include "http/http_client.hpp"
#include "terminal/execute_pty_commands.hpp"

namespace quillon {
namespace {

// These names serve as table keys and also appear in the error for a manager that is not
// registered.
constexpr const char* kCreate = "execute_authorized_pty_create";
constexpr const char* kInput = "execute_authorized_pty_input";
constexpr const char* kResize = "execute_authorized_pty_resize";
constexpr const char* kKill = "execute_authorized_pty_kill";
constexpr const char* kPlainKill = "execute_pty_kill";

using Approved = std::function<std::function<void()>(AppContext&)>;

// Holds the origin, identifier and message by value, so the task needs no reference to the
// invocation.
struct DecodedCall {
  PtyCommandServices services;
  AuthorizedPtyCall call;
};

// Decodes `authorizationId` and `message` on the UI thread and gathers what
// the authorized task needs.
std::expected<DecodedCall, nlohmann::json> decode_call(CommandInvocation& call, const char* name,
                                                       const Approved& approved) {
  // Arguments are read before the manager is looked up, so a malformed call gets the argument
  // error even when no manager is registered.
  auto approval = ArgumentReader(call).approval();
  if (!approval)
    return std::unexpected(approval.error());
  auto manager = call.app->state.get<PtyManager>();
  if (!manager)
    return std::unexpected(state_not_managed("state", name));
  AppContext& app = *call.app;
  // The manager is shared and stays alive with the task, but the HTTP client and the pool are lent
  // as plain pointers: the application must keep both until the task ends. An empty `approved` is
  // tested first because calling an empty std::function throws.
  return DecodedCall{
      .services = {.authorization = {app.state.get<http::HttpClient>().get(),
                                     approved ? approved(app) : nullptr},
                   .manager = std::move(manager),
                   .blocking = &app.runtime.blocking_pool()},
      .call = {.page_origin = call.origin,
               .authorization_id = std::move(approval->authorization_id),
               .message = std::move(approval->message)},
  };
}

using Execute = boost::asio::awaitable<CommandResult> (*)(PtyCommandServices, AuthorizedPtyCall);

// An authorized command without a channel.
CommandEntry authorized(const char* name, const Approved& approved, Execute execute) {
  // `name` is captured as a pointer, so it must outlive the table; the constants above do.
  return {name,
          AsyncCommand([name, approved, execute](
                           CommandInvocation& call) -> std::expected<AsyncTask, nlohmann::json> {
            auto decoded = decode_call(call, name, approved);
            if (!decoded)
              return std::unexpected(decoded.error());
            // The lambda is mutable because it moves its captures into the coroutine's parameters.
            // The task can therefore be run once; a second run would find moved-from values.
            return AsyncTask([execute, decoded = std::move(*decoded)]() mutable {
              return execute(std::move(decoded.services), std::move(decoded.call));
            });
          })};
}

}  // namespace

std::vector<CommandEntry> pty_commands(Approved approved) {
  std::vector<CommandEntry> commands;
  // Written out rather than built with authorized() because create also takes an output channel,
  // which the Execute signature has no place for.
  commands.push_back(
      {kCreate,
       AsyncCommand(
           [approved](CommandInvocation& call) -> std::expected<AsyncTask, nlohmann::json> {
             auto decoded = decode_call(call, kCreate, approved);
             if (!decoded)
               return std::unexpected(decoded.error());
             // Read after decode_call(), so a call with both a bad approval and a bad channel
             // reports the approval.
             auto on_data = ArgumentReader(call).channel("onData");
             if (!on_data)
               return std::unexpected(on_data.error());
             return AsyncTask([decoded = std::move(*decoded), on_data = *on_data]() mutable {
               return execute_authorized_pty_create(std::move(decoded.services),
                                                    std::move(decoded.call), on_data);
             });
           })});
  commands.push_back(authorized(kInput, approved, execute_authorized_pty_input));
  commands.push_back(authorized(kResize, approved, execute_authorized_pty_resize));
  commands.push_back(authorized(kKill, approved, execute_authorized_pty_kill));
  // Stops a session by id without authorization: stopping is always safe.
  commands.push_back(
      {kPlainKill,
       AsyncCommand([](CommandInvocation& call) -> std::expected<AsyncTask, nlohmann::json> {
         auto session_id = ArgumentReader(call).text("sessionId");
         if (!session_id)
           return std::unexpected(session_id.error());
         auto manager = call.app->state.get<PtyManager>();
         if (!manager)
           return std::unexpected(state_not_managed("state", kPlainKill));
         // This lambda is itself a coroutine, so `manager` and `id` live in the closure and not in
         // the coroutine frame. The closure must stay alive until the coroutine finishes.
         return AsyncTask(
             [manager, id = std::move(*session_id)]() -> boost::asio::awaitable<CommandResult> {
               // Killing an unknown or already ended session succeeds, so a repeated call also
               // answers null.
               if (auto killed = manager->kill(id); !killed)
                 co_return std::unexpected(nlohmann::ordered_json(killed.error()));
               co_return nlohmann::ordered_json(nullptr);
             });
       })});
  return commands;
}

}  // namespace quillon
