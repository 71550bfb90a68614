/*
 * Drives the terminal commands as coroutines against a local server that grants or denies each
 * operation, with real sessions behind them. The fixture's helpers wrap a JSON message in an
 * authorized call, run it on the runtime's executor and block for the result, so the tests read as
 * plain sequences. A session's output and exit are read back from its channel through the pty
 * harness. The last test goes through the command table instead, where the plain kill finds its
 * manager in the managed state.
 */
#include <atomic>
#include <chrono>
#include <string>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "loopback_http_server.hpp"
#include "pty_harness.hpp"
#include "terminal/execute_pty_commands.hpp"
#include "terminal/pty_commands.hpp"

namespace quillon::testing {
namespace {

using nlohmann::json;

// The terminal commands below the page: a loopback server that approves (or
// refuses) every operation, a page on its origin and real sessions.
class PtyCommandsTest : public ::testing::Test {
 protected:
  // The handler reads `approve` anew for each request, so a test can switch to refusals midway.
  // `approve` is declared before `server` and therefore outlives it.
  PtyCommandsTest()
      : server([this](const ReceivedRequest&) {
          return ScriptedResponse{
              .status = 200,
              .body = approve.load() ? R"({"approved":true})" : R"({"approved":false})"};
        }) {
    ::unsetenv("VERDANE_ALLOWED_HOSTS");
  }

  // The callback counts the approvals in `approvals`, which lets a test check how many operations
  // went through authorization.
  PtyCommandServices services() {
    return {.authorization = {&http, [this] { ++approvals; }},
            .manager = pty.manager,
            .blocking = &pty.runtime.blocking_pool()};
  }
  // The origin is built from the server's own port, so the page and the server that approves its
  // operations share one origin.
  AuthorizedPtyCall call(json message) {
    return {.page_origin = "http://localhost:" + std::to_string(server.port()),
            .authorization_id = std::string(64, 'a'),
            .message = std::move(message)};
  }
  // Blocks the test's thread until the coroutine ends and rethrows what it threw. The coroutine
  // needs the executor's threads, so this must not be called from one of them.
  CommandResult wait(boost::asio::awaitable<CommandResult> task) {
    return boost::asio::co_spawn(pty.runtime.command_executor(), std::move(task),
                                 boost::asio::use_future)
        .get();
  }

  // Opens the channel for each session it creates. Tests that run several sessions pass different
  // numbers to keep their output apart.
  CommandResult create(json message, std::uint32_t channel = 1) {
    return wait(execute_authorized_pty_create(services(), call(std::move(message)),
                                              pty.open_channel(channel)));
  }
  CommandResult input(json message) {
    return wait(execute_authorized_pty_input(services(), call(std::move(message))));
  }
  CommandResult resize(json message) {
    return wait(execute_authorized_pty_resize(services(), call(std::move(message))));
  }
  CommandResult kill(json message) {
    return wait(execute_authorized_pty_kill(services(), call(std::move(message))));
  }

  // A success becomes the text "<success>", so an expected refusal that did not happen shows up as
  // a plain mismatch. An error that is not a string makes `get` throw.
  static std::string error_of(const CommandResult& result) {
    return result ? std::string("<success>") : result.error().get<std::string>();
  }

  // Atomic because the server's handler and the approval callback run while the test's thread is
  // blocked in `wait`, hence on other threads.
  std::atomic<bool> approve{true};
  std::atomic<int> approvals{0};
  LoopbackHttpServer server;
  http::HttpClient http;
  PtyHarness pty;
};

TEST_F(PtyCommandsTest, ApprovedSessionRunsWithDefaultSizeResizeInputAndKill) {
  // Null cols and rows count as missing: 80 x 24.
  auto created = create({{"type", "pty_create"},
                         {"sessionId", "t1"},
                         {"command", ""},
                         {"cols", nullptr},
                         {"rows", nullptr},
                         {"env", {{"PS1", "$ "}}}});
  ASSERT_TRUE(created) << created.error();
  EXPECT_EQ((*created)["session_id"], "t1");
  EXPECT_TRUE((*created)["pid"].is_number_unsigned());

  // Extra keys (the type among them) are ignored.
  auto typed =
      input({{"type", "pty_input"}, {"sessionId", "t1"}, {"data", "stty size\n"}, {"extra", 1}});
  ASSERT_TRUE(typed) << typed.error();
  EXPECT_EQ(*typed, nullptr);
  // `stty size` prints rows before columns, so the default of 80 columns and 24 rows reads "24
  // 80".
  EXPECT_NE(pty.read_until_output(1, "24 80").output.find("24 80"), std::string::npos);

  // 65535 and 0 are the ends of the accepted range and must pass. The next resize replaces them at
  // once, so the shell reports 90 columns and 33 rows as "33 90".
  ASSERT_TRUE(resize({{"type", "pty_resize"}, {"sessionId", "t1"}, {"cols", 65535}, {"rows", 0}}));
  ASSERT_TRUE(resize({{"type", "pty_resize"}, {"sessionId", "t1"}, {"cols", 90}, {"rows", 33}}));
  ASSERT_TRUE(input({{"type", "pty_input"}, {"sessionId", "t1"}, {"data", "stty size\n"}}));
  EXPECT_NE(pty.read_until_output(1, "33 90").output.find("33 90"), std::string::npos);

  auto killed = kill({{"type", "pty_kill"}, {"sessionId", "t1"}});
  ASSERT_TRUE(killed);
  EXPECT_EQ(*killed, nullptr);
  EXPECT_TRUE(pty.read_until_exit(1).exit);
  // One create, two inputs, two resizes and one kill: each operation asks for its own approval,
  // and none is reused.
  EXPECT_EQ(approvals.load(), 6);
}

TEST_F(PtyCommandsTest, InvalidMessagesAreRefusedWithTheirCommandsText) {
  const json base = {{"type", "pty_create"}, {"sessionId", "bad"}, {"command", "true"}};
  // Columns must be a JSON integer that fits 16 bits. 70000 is too large, and 80.0 is refused
  // despite its whole value because JSON keeps it as a floating-point number.
  for (const json& cols : {json(70000), json(-1), json(1.5), json(80.0), json("80"), json(true)}) {
    json message = base;
    message["cols"] = cols;
    EXPECT_EQ(error_of(create(message)), "Invalid authorized PTY") << cols;
  }
  json no_command = base;
  no_command.erase("command");
  EXPECT_EQ(error_of(create(no_command)), "Invalid authorized PTY");
  json bad_env = base;
  // Environment values must be strings; the number 1 is not converted.
  bad_env["env"] = {{"A", 1}};
  EXPECT_EQ(error_of(create(bad_env)), "Invalid authorized PTY");

  EXPECT_EQ(error_of(input({{"type", "pty_input"}, {"sessionId", "x"}})),
            "Invalid authorized PTY input");
  // Resize has no defaults.
  EXPECT_EQ(error_of(resize({{"type", "pty_resize"}, {"sessionId", "x"}, {"cols", 80}})),
            "Invalid authorized PTY resize");
  // 65536 is one more than the largest size allowed, so it is refused, not wrapped round to 0.
  EXPECT_EQ(
      error_of(resize({{"type", "pty_resize"}, {"sessionId", "x"}, {"cols", 80}, {"rows", 65536}})),
      "Invalid authorized PTY resize");
  EXPECT_EQ(error_of(kill({{"type", "pty_kill"}, {"sessionId", 5}})),
            "Invalid authorized PTY kill");
  // None of the refused creates may have left a session behind.
  EXPECT_EQ(pty.manager->live_sessions(), 0u);
}

TEST_F(PtyCommandsTest, TypeAndApprovalAreCheckedBeforeAnythingRuns) {
  // Each command accepts only its own type, so a message meant for input cannot create a session.
  // A missing type has a text of its own.
  EXPECT_EQ(error_of(create({{"type", "pty_input"}, {"sessionId", "s"}, {"command", "true"}})),
            "Desktop operation type is not allowed here");
  EXPECT_EQ(error_of(kill({{"sessionId", "s"}})), "Desktop operation type is missing");
  // From here on the server refuses, so a well-formed create fails at the approval, before a
  // session or any channel message exists.
  approve = false;
  EXPECT_EQ(error_of(create({{"type", "pty_create"}, {"sessionId", "s"}, {"command", "true"}})),
            "Desktop operation was not authorized");
  EXPECT_EQ(pty.manager->live_sessions(), 0u);
  EXPECT_EQ(pty.messages(1).count, 0u);
}

TEST_F(PtyCommandsTest, ManagerErrorsPassThroughUnchanged) {
  EXPECT_EQ(error_of(input({{"type", "pty_input"}, {"sessionId", "gone"}, {"data", "x"}})),
            "Session 'gone' not found");
  EXPECT_EQ(
      error_of(resize({{"type", "pty_resize"}, {"sessionId", "gone"}, {"cols", 1}, {"rows", 1}})),
      "Session 'gone' not found");
  // Unlike input and resize, a kill of an unknown session succeeds: the wanted state, no such
  // session, already holds.
  auto killed = kill({{"type", "pty_kill"}, {"sessionId", "gone"}});
  ASSERT_TRUE(killed);
  EXPECT_EQ(*killed, nullptr);
}

// The registered commands: the plain kill needs no authorization and
// succeeds for an unknown id; a missing manager is reported, not a crash.
TEST_F(PtyCommandsTest, PlainKillThroughTheCommandTable) {
  // Starts without a manager in it, so that the first call below meets the missing one.
  ManagedState state;
  AppContext app{pty.shell, state, pty.runtime};
  std::vector<CommandEntry> entries = pty_commands({});
  std::vector<std::string> names;
  for (const CommandEntry& entry : entries)
    names.push_back(entry.name);
  // The order is checked too, because the next step takes the last entry to be the plain kill.
  EXPECT_EQ(names, (std::vector<std::string>{"execute_authorized_pty_create",
                                             "execute_authorized_pty_input",
                                             "execute_authorized_pty_resize",
                                             "execute_authorized_pty_kill", "execute_pty_kill"}));
  // `std::get` throws if the entry is not an asynchronous command, which fails the test.
  auto& plain_kill = std::get<AsyncCommand>(entries.back().run);
  CommandInvocation invocation{.name = "execute_pty_kill",
                               .args = {{"sessionId", "unknown"}},
                               .label = "main",
                               .queue = pty.queue,
                               .app = &app};
  // With no manager the command fails at the call itself and returns no task to run.
  EXPECT_FALSE(plain_kill(invocation));

  // The same table entry works once the manager is in the state, so it is looked up at each call
  // and not when the table is built.
  state.manage(pty.manager);
  ASSERT_TRUE(pty.create("live", "sleep 60", 1));
  for (const char* id : {"unknown", "live"}) {
    invocation.args = {{"sessionId", id}};
    auto task = plain_kill(invocation);
    ASSERT_TRUE(task);
    // The returned task is a function: calling it makes the coroutine, which `wait` then runs to
    // its end.
    auto result = wait((*task)());
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, nullptr);
  }
  // The session would sleep for 60 seconds, so its exit shows that the plain kill really ended it
  // and did not just report success.
  EXPECT_TRUE(pty.read_until_exit(1).exit);
}

}  // namespace
}  // namespace quillon::testing
