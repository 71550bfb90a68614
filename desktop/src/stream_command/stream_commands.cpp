/*
 * Builds the two bridge entries that start and cancel streamed commands. Each handler first
 * decodes its arguments and looks up the shared StreamLifecycle, returning an error at once if
 * either fails, and then hands back a task that does the waiting. The start task passes its call
 * to execute_stream_command; the cancel task goes through the same lifecycle, which is how it
 * reaches a command started by the other entry.
 */
#include "stream_command/stream_commands.hpp"

#include "bridge/arguments.hpp"
#include "http/http_client.hpp"
#include "stream_command/execute_stream_command.hpp"

namespace quillon {
namespace {

constexpr const char* kExecute = "execute_authorized_stream_command";
constexpr const char* kCancel = "cancel_stream_command";

}  // namespace

std::vector<CommandEntry> stream_commands(std::function<AgentActivityHooks(AppContext&)> activity) {
  std::vector<CommandEntry> commands;
  commands.push_back(
      {kExecute, AsyncCommand([activity](CommandInvocation& call)
                                  -> std::expected<AsyncTask, nlohmann::json> {
         ArgumentReader args(call);
         auto approval = args.approval();
         if (!approval)
           return std::unexpected(approval.error());
         auto on_event = args.channel("onEvent");
         if (!on_event)
           return std::unexpected(on_event.error());
         auto lifecycle = call.app->state.get<StreamLifecycle>();
         if (!lifecycle)
           return std::unexpected(state_not_managed("state", kExecute));

         AppContext& app = *call.app;
         // An empty activity function gives default hooks, whose three functions are empty too.
         const AgentActivityHooks hooks = activity ? activity(app) : AgentActivityHooks{};
         // A document whose replacement has begun loading belongs to the
         // page generation before the current one, so its command is
         // refused at admission like any whose page changed before it
         // started; it can never outlive its page unseen.
         const std::uint64_t generation = lifecycle->page_generation();
         // With page generation 5, a superseded document's call carries 4, which admit_stream
         // finds unequal to 5. Generation 0 stays 0, because subtracting from an unsigned zero
         // would wrap to the largest value.
         StreamCommandCall stream_call{
             .page_generation =
                 call.document_superseded && generation > 0 ? generation - 1 : generation,
             .page_origin = call.origin,
             .authorization_id = std::move(approval->authorization_id),
             .message = std::move(approval->message),
             .on_event = *on_event,
             .diagnostics = authorization::decode_authorization_diagnostics(call),
             .fence_switches = decode_fence_switches(call.args),
         };
         // The captures live in this closure and not in the coroutine's frame, so the closure, and
         // the app it refers to, must outlast the coroutine. It can run once, since stream_call is
         // moved out.
         return AsyncTask([&app, lifecycle, hooks, stream_call = std::move(stream_call)]() mutable
                          -> boost::asio::awaitable<CommandResult> {
           auto http = app.state.get<http::HttpClient>();
           StreamCommandServices services{
               .authorization = {http.get(), hooks.approved},
               .lifecycle = lifecycle,
               .backend = process_job::system_backend(),
               .update_state = desktop_update_state(),
               .activity_started = hooks.started,
               .activity_ended = hooks.ended,
           };
           co_return co_await execute_stream_command(std::move(services), std::move(stream_call));
         });
       })});

  commands.push_back(
      {kCancel,
       AsyncCommand([](CommandInvocation& call) -> std::expected<AsyncTask, nlohmann::json> {
         auto command_id = ArgumentReader(call).text("commandId");
         if (!command_id)
           return std::unexpected(command_id.error());
         auto lifecycle = call.app->state.get<StreamLifecycle>();
         if (!lifecycle)
           return std::unexpected(state_not_managed("state", kCancel));
         return AsyncTask(
             [lifecycle, id = std::move(*command_id)]() -> boost::asio::awaitable<CommandResult> {
               // Resolves with true when the stop was confirmed or no command is registered under
               // the id, and with false when the stop was unconfirmed or not seen in time.
               co_return nlohmann::json(co_await lifecycle->cancel_stream_command(id));
             });
       })});
  return commands;
}

}  // namespace quillon
