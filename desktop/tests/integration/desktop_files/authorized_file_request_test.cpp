/*
 * Runs desktop file operations end to end and checks that they take effect only once the page's
 * server has approved their digest. A test registers a message's digest with issue(), then call()
 * starts the request coroutine on the runtime and blocks for its result, while the loopback server
 * looks up the received digest in the shared, mutex-guarded set. A counter raised by the approval
 * callback shows how many requests passed. Checks that come after approval are reached by issuing
 * faulty messages first, and the probe is shown to need no server at all.
 */
#include <cstdlib>
#include <mutex>
#include <set>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "authorization/authorized_message.hpp"
#include "bridge/runtime.hpp"
#include "desktop_files/desktop_file_commands.hpp"
#include "http/http_client.hpp"
#include "loopback_http_server.hpp"
#include "temporary_folder.hpp"

namespace quillon {
namespace {

using nlohmann::json;

// The page's server on loopback, approving exactly the operations the test
// issued, by their digest, as the product's server does; the file commands
// run on a real runtime with its blocking pool.
class AuthorizedFileRequest : public ::testing::Test {
 protected:
  AuthorizedFileRequest()
      : server_([this](const testing::ReceivedRequest& request) {
          // Parsing without exceptions turns a malformed body into a discarded value, which is not
          // an object and so is answered with a refusal.
          const json query = json::parse(request.body, nullptr, false);
          std::lock_guard lock(mutex_);
          // contains() has to come first, because operator[] on a const json must not be given a
          // missing key.
          const bool approved = query.is_object() && query.contains("digest") &&
                                issued_.contains(query["digest"].get<std::string>());
          return testing::ScriptedResponse{.body = approved ? R"({"approved":true})"
                                                            : R"({"approved":false})"};
        }) {
    ::unsetenv("VERDANE_ALLOWED_HOSTS");
  }

  // The server agrees to run this operation.
  void issue(const json& message) {
    std::lock_guard lock(mutex_);
    // Digests are only ever added, so an issued message stays approved for the rest of the test.
    issued_.insert(
        authorization::operation_digest(authorization::authorized_message_from(message).value())
            .value());
  }

  // Blocks the test thread in get() until the coroutine has finished, which also keeps the local
  // service structs and file_call alive for as long as the coroutine can use them.
  CommandResult call(json message) {
    authorization::AuthorizationServices authorization{&http_, [this] { ++approvals_; }};
    DesktopFileServices files{state_, runtime_.blocking_pool().get_executor()};
    DesktopFileCall file_call{
        .page_origin = "http://localhost:" + std::to_string(server_.port()) + "/",
        .authorization_id = std::string(64, 'a'),
        .message = std::move(message),
    };
    return boost::asio::co_spawn(runtime_.io(),
                                 authorized_desktop_file_request(authorization, files, file_call),
                                 boost::asio::use_future)
        .get();
  }

  CommandResult approved_call(const json& message) {
    issue(message);
    return call(message);
  }

  testing::TemporaryFolder temp_{"quillon-authorized-"};
  // Declared before server_, so the lock and the set are destroyed after the server whose handler
  // uses them.
  std::mutex mutex_;
  std::set<std::string> issued_;
  testing::LoopbackHttpServer server_;
  Runtime runtime_{2, 2};
  http::HttpClient http_;
  DesktopUpdateState state_;
  // Atomic because the callback may run on a runtime thread while the test thread reads the count.
  std::atomic<int> approvals_{0};
};

TEST_F(AuthorizedFileRequest, ApprovedOperationsRunOthersDoNot) {
  const std::string root = temp_.path().string();
  const std::string file = root + "/src/main.txt";
  const json write = {{"type", "file_write"},
                      {"path", file},
                      {"content", "one\ntwo\nthree\n"},
                      {"allowedRoot", root},
                      {"authorizationId", "ignored"}};
  // Converting to plain json makes this comparison independent of key order. The file_read check
  // below compares dumps of ordered json, so there the order of the keys counts too.
  EXPECT_EQ(json(*approved_call(write)), json({{"ok", true}}));
  EXPECT_EQ(temp_.read("src/main.txt"), "one\ntwo\nthree\n");

  const json read = {{"type", "file_read"}, {"path", file}, {"range", {2, 3}}};
  EXPECT_EQ(approved_call(read)->dump(), nlohmann::ordered_json({{"path", file},
                                                                 {"sizeBytes", 14},
                                                                 {"totalLines", 3},
                                                                 {"startLine", 2},
                                                                 {"content", "two\nthree\n"},
                                                                 {"truncated", false}})
                                             .dump());
  EXPECT_EQ(json(*approved_call({{"type", "file_list"}, {"path", root + "/src"}})),
            json::parse(R"([{"name":"main.txt"}])"));
  EXPECT_EQ(json(*approved_call({{"type", "file_stat"}, {"path", file}}))["sizeBytes"], 14);
  // One approval each for the write, the read, the list and the stat.
  EXPECT_EQ(approvals_.load(), 4);

  // Not approved: a different operation than the one issued, or an
  // identifier used again once consumed by nothing else.
  const json other = {{"type", "file_write"}, {"path", root + "/evil.txt"}, {"content", "x"}};
  EXPECT_EQ(call(other).error(), "Desktop operation was not authorized");
  issue(other);
  // Only the content differs from the issued message, "y" instead of "x", yet that changes the
  // digest, so approval for one text cannot be used to write another.
  json changed = other;
  changed["content"] = "y";
  EXPECT_EQ(call(changed).error(), "Desktop operation was not authorized");
  EXPECT_FALSE(std::filesystem::exists(temp_.path() / "evil.txt"));
  EXPECT_EQ(call({{"type", "file_remove"}, {"path", root + "/src"}}).error(),
            "Desktop operation was not authorized");
  // The three refused calls never reached the callback, so the count is still 4.
  EXPECT_EQ(approvals_.load(), 4);

  // The removal refused above succeeds once issued, and it takes the folder together with main.txt
  // inside it.
  EXPECT_EQ(json(*approved_call({{"type", "file_remove"}, {"path", root + "/src"}})),
            json({{"ok", true}}));
  EXPECT_FALSE(std::filesystem::exists(temp_.path() / "src"));
}

// Each message is issued first, so an error here must come from the checks behind the
// authorization and not from a refusal.
TEST_F(AuthorizedFileRequest, ChecksAfterApproval) {
  const std::string target = (temp_.path() / "b.txt").string();
  EXPECT_EQ(approved_call({{"type", "command"}, {"path", target}}).error(),
            "Desktop operation type is not allowed here");
  EXPECT_EQ(approved_call({{"type", "file_write"}, {"content", "x"}}).error(),
            "File path is missing");
  EXPECT_EQ(approved_call({{"type", "file_stat"}, {"path", 5}}).error(),
            "Invalid JSON: invalid type: integer `5`, expected a string");
  // An absent content field is reported in the same way as an explicit null.
  EXPECT_EQ(approved_call({{"type", "file_write"}, {"path", target}}).error(),
            "Invalid JSON: invalid type: null, expected a string");
  EXPECT_EQ(approved_call({{"type", "file_read"}, {"path", target}, {"range", {1, "2"}}}).error(),
            "Invalid JSON: invalid type: string \"2\", expected u64");
  EXPECT_FALSE(std::filesystem::exists(target));

  // Only the JSON value true means base64.
  ASSERT_TRUE(approved_call(
      {{"type", "file_write"}, {"path", target}, {"content", "aGk="}, {"isBase64", "true"}}));
  // The string "true" is not the boolean, so the four characters are stored undecoded. The append
  // that follows passes a real true and adds the decoded "hi", giving "aGk=hi".
  EXPECT_EQ(temp_.read("b.txt"), "aGk=");
  ASSERT_TRUE(approved_call(
      {{"type", "file_append"}, {"path", target}, {"content", "aGk="}, {"isBase64", true}}));
  EXPECT_EQ(temp_.read("b.txt"), "aGk=hi");
  // Range [0, 10] is no range: the whole file, the end ignored.
  EXPECT_EQ(
      (*approved_call({{"type", "file_read"}, {"path", target}, {"range", {0, 10}}}))["content"],
      "aGk=hi");
}

TEST_F(AuthorizedFileRequest, ProbeStatsTheWorkingFolderWithoutAuthorization) {
  DesktopFileServices files{state_, runtime_.blocking_pool().get_executor()};
  auto probe = boost::asio::co_spawn(runtime_.io(), probe_desktop_file_bridge(files),
                                     boost::asio::use_future)
                   .get();
  ASSERT_TRUE(probe);
  // The probe looks at ".", which is a folder, so "not_file" is the successful answer.
  EXPECT_EQ(probe->dump(), R"({"kind":"not_file","path":"."})");
  EXPECT_TRUE(server_.requests().empty());
}

}  // namespace
}  // namespace quillon
