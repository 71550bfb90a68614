#pragma once

#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>
#include <nlohmann/json.hpp>

#include "authorization/authorize_desktop_operation.hpp"
#include "bridge/command.hpp"
#include "shell/output_channel.hpp"
#include "terminal/pty_manager.hpp"

namespace quillon {

// What the terminal commands need from the application.
struct PtyCommandServices {
  authorization::AuthorizationServices authorization;
  std::shared_ptr<PtyManager> manager;
  boost::asio::thread_pool* blocking = nullptr;  // where input is written
};

// One authorized terminal call: the calling document's origin, the
// identifier the server issued and the operation message.
struct AuthorizedPtyCall {
  std::string page_origin;
  std::string authorization_id;
  nlohmann::json message;
};

// Each authorizes the message with the server, checks its operation type,
// decodes it and hands it to the manager; every failure is its text
// unchanged. Nothing touches a session before the approval.
boost::asio::awaitable<CommandResult> execute_authorized_pty_create(PtyCommandServices services,
                                                                    AuthorizedPtyCall call,
                                                                    OutputChannel on_data);
boost::asio::awaitable<CommandResult> execute_authorized_pty_input(PtyCommandServices services,
                                                                   AuthorizedPtyCall call);
boost::asio::awaitable<CommandResult> execute_authorized_pty_resize(PtyCommandServices services,
                                                                    AuthorizedPtyCall call);
boost::asio::awaitable<CommandResult> execute_authorized_pty_kill(PtyCommandServices services,
                                                                  AuthorizedPtyCall call);

}  // namespace quillon
