/*
 * Sends commands through the dispatcher as a page would: a name, a JSON argument object and a web
 * view label go in, and a success flag with a value or an error text comes back. The cases follow
 * a call through its stages, from the name and scope checks to argument decoding, the command
 * itself and its reply. The headless shell holds the page URL and the delivery queue that these
 * stages read, so a test sets the URL or opens a channel before it makes the call.
 */
#include "app/dispatcher.hpp"

#include <chrono>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "bridge/arguments.hpp"
#include "dispatch_fixture.hpp"
#include "shell/headless_shell.hpp"

namespace quillon {
namespace {

using nlohmann::json;

TEST_F(Dispatch, RunsTheProductCommands) {
  EXPECT_EQ(call("get_command_stdin_support", json::object()), std::make_pair(true, json(true)));
  // A key the command does not read is ignored, so the extra member does not turn the call into an
  // error.
  EXPECT_EQ(call("get_dev_auth_port", {{"extra", 1}}), std::make_pair(true, json(0)));
}

TEST_F(Dispatch, RefusesCallsOutsideTheCapability) {
  struct Case {
    const char* label;
    std::optional<std::string> url;
    bool allowed;
  };
  const Case cases[] = {
      {"main", "http://localhost:3000/", true},
      {"main", "http://localhost:5173/chat?x=1", true},
      {"main", "http://localhost/", true},
      {"main", "app://localhost/index.html", true},
      {"main", "https://quillon.app/workspace", true},
      {"main", "https://quillon.app:443/", true},
      {"main", "http://127.0.0.1:3000/", false},
      {"main", "https://localhost:3000/", false},
      {"main", "http://quillon.app/", false},
      {"main", "https://quillon.app:8443/", false},
      {"main", "https://quillon.app.evil.example/", false},
      {"main", "https://evil.example/", false},
      {"main", "app://evil/index.html", false},
      {"main", std::nullopt, false},
      {"other", "http://localhost:3000/", false},
  };
  for (const Case& c : cases) {
    // The URL belongs to the label and must be in place before the call. A view with no URL at all
    // is refused like one with a foreign URL.
    shell_.set_url(c.label, c.url);
    auto [ok, value] = call("get_dev_auth_port", json::object(), c.label);
    if (c.allowed) {
      EXPECT_TRUE(ok) << c.label << " " << c.url.value_or("(none)");
    } else {
      EXPECT_EQ(value, "Command get_dev_auth_port not allowed by ACL")
          << c.label << " " << c.url.value_or("(none)");
    }
  }
}

TEST_F(Dispatch, MatchesNamesExactlyAndRequiresAPermissionSet) {
  EXPECT_EQ(call("nope", json::object()).second, "Command nope not found");
  EXPECT_EQ(call("Get_dev_auth_port", json::object()).second,
            "Command Get_dev_auth_port not found");
  // The name is echoed as it came, so its trailing space and the one of the message make two
  // spaces before "not found".
  EXPECT_EQ(call("get_dev_auth_port ", json::object()).second,
            "Command get_dev_auth_port  not found");
  // This name is known but belongs to no permission set, hence the ACL text instead of "not
  // found".
  EXPECT_EQ(call("test_command_outside_every_set", json::object()).second,
            "Command test_command_outside_every_set not allowed by ACL");
}

TEST_F(Dispatch, DecodesArgumentsInOrderWithTheShellTexts) {
  EXPECT_EQ(call("set_keep_awake_enabled", json::object()).second,
            "command set_keep_awake_enabled missing required key enabled");
  EXPECT_EQ(call("set_keep_awake_enabled", {{"enabled", "yes"}}).second,
            "invalid args `enabled` for command `set_keep_awake_enabled`: invalid type: string "
            "\"yes\", expected a boolean");
  EXPECT_EQ(call("set_keep_awake_enabled", {{"enabled", false}, {"unused", 1}}),
            std::make_pair(true, json(false)));
  EXPECT_EQ(call("cancel_stream_command", {{"commandId", 5}}).second,
            "invalid args `commandId` for command `cancel_stream_command`: invalid type: integer "
            "`5`, expected a string");
  // The first failing key ends decoding.
  EXPECT_EQ(call("execute_authorized_pty_create", {{"message", 1}}).second,
            "command execute_authorized_pty_create missing required key authorizationId");
  // The first two arguments decode, so the error reaches onData. A bare "7" lacks the prefix that
  // marks a channel reference.
  EXPECT_EQ(call("execute_authorized_pty_create",
                 {{"authorizationId", "a"}, {"message", json::object()}, {"onData", "7"}})
                .second,
            "invalid args `onData` for command `execute_authorized_pty_create`: invalid channel "
            "reference \"7\"");
  // Arguments that are no object decode like an empty one.
  EXPECT_EQ(call("set_keep_awake_enabled", json::array()).second,
            "command set_keep_awake_enabled missing required key enabled");
}

TEST_F(Dispatch, AsynchronousCommandsReplyFromTheRuntime) {
  EXPECT_EQ(call("cancel_stream_command", {{"commandId", "c1"}}),
            std::make_pair(true, json("cancelled c1")));
}

TEST_F(Dispatch, ChannelMessagesPrecedeTheReply) {
  auto queue = shell_.queue("main");
  // The channel is opened for the current document under id 12, the number the onData reference
  // ends in. Without this step the command would be refused while its arguments are decoded.
  queue->open_channel(queue->document(), 12);
  auto [ok, value] = call("execute_authorized_pty_create", {{"authorizationId", "a"},
                                                            {"message", json::object()},
                                                            {"onData", "__QUILLON_CHANNEL__:12"}});
  EXPECT_TRUE(ok);
  // The reply is not counted here: delivered_ holds just the one channel message.
  ASSERT_EQ(delivered_.size(), 1u);
  EXPECT_EQ(delivered_[0].kind, Delivery::Kind::channel_message);
  EXPECT_EQ(delivered_[0].target, 12u);
  EXPECT_EQ(delivered_[0].json, R"({"data":"hello"})");
}

// Id 9 was never opened and id 3 was opened and closed again; both get the same text, so a closed
// id counts as unknown.
TEST_F(Dispatch, RefusesChannelsThePageDidNotCreateOrHasClosed) {
  auto queue = shell_.queue("main");
  queue->open_channel(queue->document(), 3);
  queue->close_channel(queue->document(), 3);
  for (const char* reference : {"__QUILLON_CHANNEL__:9", "__QUILLON_CHANNEL__:3"}) {
    // The prefix "__QUILLON_CHANNEL__:" is 20 characters long, which leaves "9" or "3".
    const std::string id = std::string(reference).substr(20);
    EXPECT_EQ(call("execute_authorized_pty_create",
                   {{"authorizationId", "a"}, {"message", json::object()}, {"onData", reference}})
                  .second,
              "invalid args `onData` for command `execute_authorized_pty_create`: channel " + id +
                  " was not created by this page");
  }
  EXPECT_TRUE(delivered_.empty());
}

TEST_F(Dispatch, RefusesArgumentsTheBridgeCouldNotDecodeAfterTheScopeChecks) {
  // Builds the request by hand to set args_refused, the key and reason for arguments that failed
  // before dispatch. The reply is found by its fresh call id in the queue of main, which is passed
  // even when the label is other. With no matching reply the result is a null value, which equals
  // none of the expected texts.
  auto refused = [&](std::string name, std::string label) {
    dispatcher_.dispatch(
        {.label = std::move(label),
         .call_id = ++call_id_,
         .name = std::move(name),
         .args = json::object(),
         .origin = "http://localhost:3000",
         .args_refused = JsonRefusal{"message", "nested more than 128 levels deep"}},
        shell_.queue("main"));
    for (const auto& item : shell_.drain("main")) {
      if (item.kind == Delivery::Kind::reply && item.target == call_id_)
        return json::parse(item.json);
    }
    return json();
  };
  EXPECT_EQ(refused("cancel_stream_command", "main"),
            "invalid args `message` for command `cancel_stream_command`: nested more than 128 "
            "levels deep");
  // The same refused arguments are not mentioned here or in the next case: an unknown name or a
  // foreign label is reported first.
  EXPECT_EQ(refused("nope", "main"), "Command nope not found");
  EXPECT_EQ(refused("cancel_stream_command", "other"),
            "Command cancel_stream_command not allowed by ACL");
}

}  // namespace
}  // namespace quillon
