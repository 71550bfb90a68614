/*
 * Runs the four approved terminal operations as coroutines with one shared order: approve, decode,
 * act on the manager, convert the outcome. A failure at one step returns at once, so the later
 * steps do not run. Decoding reads the message that authorization returned, not the one the page
 * passed in, which has been moved away by then. Create answers with the manager's JSON object, the
 * others with null.
 */
#include "terminal/execute_pty_commands.hpp"

#include <span>
#include <string_view>

#include "authorization/authorized_message.hpp"
#include "terminal/authorized_pty_messages.hpp"

namespace quillon {
namespace {

// Errors travel to the page as a bare JSON string, so the text needs no wrapping object.
CommandResult refuse(std::string text) {
  return std::unexpected(nlohmann::ordered_json(std::move(text)));
}

CommandResult from_status(const Status& status) {
  if (!status)
    return refuse(status.error());
  return nlohmann::ordered_json(nullptr);
}

// The approved message of the call when the server approved it and its type
// is the allowed one.
boost::asio::awaitable<Result<nlohmann::json>> approve(PtyCommandServices& services,
                                                       AuthorizedPtyCall& call,
                                                       std::span<const std::string_view> allowed) {
  // The fields of `call` are moved out, so approve() can run once per call and callers must not
  // read `call` afterwards. Both references stay valid across the suspension because they name
  // parameters kept in the awaiting coroutine's frame.
  Result<nlohmann::json> authorized = co_await authorization::authorize_desktop_operation(
      services.authorization, std::move(call.page_origin), std::move(call.authorization_id),
      std::move(call.message), std::nullopt);
  if (!authorized)
    co_return authorized;
  // Tested on the approved message, so an approved resize handed to the input command stops here,
  // before decoding.
  if (auto type = authorization::require_operation_type(*authorized, allowed); !type)
    co_return fail(type.error());
  co_return authorized;
}

}  // namespace

// Parameters are taken by value because the coroutine outlives the expression that starts it;
// references could dangle at the first suspension.
boost::asio::awaitable<CommandResult> execute_authorized_pty_create(PtyCommandServices services,
                                                                    AuthorizedPtyCall call,
                                                                    OutputChannel on_data) {
  Result<nlohmann::json> approved =
      co_await approve(services, call, authorization::kPtyCreateTypes);
  if (!approved)
    co_return refuse(approved.error());
  Result<AuthorizedPtyCreate> request = decode_pty_create(*approved);
  if (!request)
    co_return refuse(request.error());
  // An empty `cols` or `rows` is passed on as it is, and the manager fills in 80 by 24.
  Result<nlohmann::ordered_json> created = services.manager->create_session(
      request->session_id, request->command, request->cols, request->rows, std::move(request->cwd),
      std::move(request->env), std::move(on_data));
  if (!created)
    co_return refuse(created.error());
  co_return std::move(*created);
}

boost::asio::awaitable<CommandResult> execute_authorized_pty_input(PtyCommandServices services,
                                                                   AuthorizedPtyCall call) {
  Result<nlohmann::json> approved = co_await approve(services, call, authorization::kPtyInputTypes);
  if (!approved)
    co_return refuse(approved.error());
  Result<AuthorizedPtyInput> request = decode_pty_input(*approved);
  if (!request)
    co_return refuse(request.error());
  // `services.blocking` must be set, since it is dereferenced here. The write runs on that pool,
  // so a program that is slow to read its input does not hold up this coroutine's thread.
  const Status written = co_await services.manager->write_input(
      std::move(request->session_id), std::move(request->data), *services.blocking);
  co_return from_status(written);
}

boost::asio::awaitable<CommandResult> execute_authorized_pty_resize(PtyCommandServices services,
                                                                    AuthorizedPtyCall call) {
  Result<nlohmann::json> approved =
      co_await approve(services, call, authorization::kPtyResizeTypes);
  if (!approved)
    co_return refuse(approved.error());
  Result<AuthorizedPtyResize> request = decode_pty_resize(*approved);
  if (!request)
    co_return refuse(request.error());
  // Columns come before rows. Both are 16-bit integers, so the compiler would not notice a swap.
  co_return from_status(
      services.manager->resize(request->session_id, request->cols, request->rows));
}

boost::asio::awaitable<CommandResult> execute_authorized_pty_kill(PtyCommandServices services,
                                                                  AuthorizedPtyCall call) {
  Result<nlohmann::json> approved = co_await approve(services, call, authorization::kPtyKillTypes);
  if (!approved)
    co_return refuse(approved.error());
  Result<AuthorizedPtyKill> request = decode_pty_kill(*approved);
  if (!request)
    co_return refuse(request.error());
  // The manager just sets the session's stop flag, so null can arrive before the program has
  // ended. An unknown id also gives null.
  co_return from_status(services.manager->kill(request->session_id));
}

}  // namespace quillon
