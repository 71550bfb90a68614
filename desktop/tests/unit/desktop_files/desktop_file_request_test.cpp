/*
 * Sends JSON requests through execute_desktop_file_request and compares the answers, or the exact
 * error texts, with what is expected. Both `execute` helpers block until the coroutine has
 * finished; the one that takes a DesktopUpdateState lets several calls share it, which is how the
 * tests see writes, appends and removals refused during an installation. A separate test covers
 * desktop_file_request_from, which turns a message with names such as `maxFullBytes` into the
 * internal request with names such as `max_full_bytes`.
 */
#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include "desktop_files/desktop_file_commands.hpp"
#include "desktop_files/execute_desktop_file_request.hpp"
#include "temporary_folder.hpp"

namespace quillon {
namespace {

using nlohmann::json;

// Runs the executor as a command does, on a pool that also serves as the
// blocking executor.
Result<nlohmann::ordered_json> execute(json request, DesktopUpdateState& state) {
  boost::asio::thread_pool pool(2);
  DesktopFileServices services{state, pool.get_executor()};
  // get() blocks the test's thread, not one of the pool's, and rethrows anything the coroutine
  // threw. Because of this wait the local pool and services stay alive for as long as the
  // coroutine runs.
  return boost::asio::co_spawn(pool, execute_desktop_file_request(services, std::move(request)),
                               boost::asio::use_future)
      .get();
}

Result<nlohmann::ordered_json> execute(json request) {
  // A fresh state has no installation under way, so requests sent through this overload do not
  // affect each other's guards.
  DesktopUpdateState state;
  return execute(std::move(request), state);
}

// The type is matched with its case, so FILE_STAT is unsupported. Optional members are checked for
// their JSON type too: a number in a string or a fraction is refused, not converted. In the last
// case the undecodable content is what gets reported, not a problem with opening the file.
TEST(DesktopFileRequest, RequestErrors) {
  const std::pair<json, std::string> cases[] = {
      {json::object(), "Desktop file request is missing a type"},
      {{{"type", 3}, {"path", "/"}}, "Desktop file request is missing a type"},
      {{{"type", "file_copy"}, {"path", "/"}}, "Unsupported desktop file request type: file_copy"},
      {{{"type", "FILE_STAT"}, {"path", "/"}}, "Unsupported desktop file request type: FILE_STAT"},
      {{{"type", "file_stat"}}, "Invalid JSON: missing field `path`"},
      {{{"type", "file_list"}, {"path", nullptr}},
       "Invalid JSON: invalid type: null, expected a string"},
      {{{"type", "file_read"}, {"path", 5}},
       "Invalid JSON: invalid type: integer `5`, expected a string"},
      {{{"type", "file_read"}, {"path", "/x"}, {"range_start", -1}},
       "Invalid JSON: invalid value: integer `-1`, expected u64"},
      {{{"type", "file_read"}, {"path", "/x"}, {"max_result_bytes", "5"}},
       "Invalid JSON: invalid type: string \"5\", expected u64"},
      {{{"type", "file_read"}, {"path", "/x"}, {"range_end", 1.5}},
       "Invalid JSON: invalid type: floating point `1.5`, expected u64"},
      {{{"type", "file_write"}, {"path", "/x"}, {"content", nullptr}},
       "Invalid JSON: invalid type: null, expected a string"},
      {{{"type", "file_append"}, {"path", "/x"}, {"content", ""}, {"is_base64", "true"}},
       "Invalid JSON: invalid type: string \"true\", expected a boolean"},
      {{{"type", "file_write"}, {"path", "/x"}, {"content", "%%"}, {"is_base64", true}},
       "Base64 decode error: invalid base64"},
  };
  for (const auto& [request, text] : cases) {
    auto answer = execute(request);
    ASSERT_FALSE(answer) << request.dump();
    EXPECT_EQ(answer.error(), text) << request.dump();
  }
}

TEST(DesktopFileRequest, StatAnswersKindsNeverErrorsForMissing) {
  testing::TemporaryFolder temp("quillon-stat-");
  temp.write("five", "12345");
  const std::string file = (temp.path() / "five").string();
  const std::string missing = (temp.path() / "missing").string();
  // json sorts its members by name, and kind, path, sizeBytes is already sorted, so comparing the
  // dumps checks the order of the answer as well.
  EXPECT_EQ(execute({{"type", "file_stat"}, {"path", file}})->dump(),
            json({{"kind", "file"}, {"path", file}, {"sizeBytes", 5}}).dump());
  // Converting the ordered answer to json drops its member order, so this compares the values
  // alone.
  EXPECT_EQ(json(*execute({{"type", "file_stat"}, {"path", temp.path().string()}})),
            json({{"kind", "not_file"}, {"path", temp.path().string()}}));
  EXPECT_EQ(json(*execute({{"type", "file_stat"}, {"path", missing}})),
            json({{"kind", "missing"}, {"path", missing}}));
  // The member order of the answer: kind first.
  EXPECT_EQ(execute({{"type", "file_stat"}, {"path", missing}})->dump(),
            R"({"kind":"missing","path":")" + missing + R"("})");
  // A missing folder on the way is also missing; a file used as a folder is
  // a metadata error.
  EXPECT_EQ(execute({{"type", "file_stat"}, {"path", file + "/below"}}).error(),
            "Metadata error: Not a directory");
}

TEST(DesktopFileRequest, InternalRequestFromTheApprovedMessage) {
  // A range with one element gives a start and a null end. Members absent from the message, here
  // `maxResultBytes`, appear in the internal request as null.
  const json read = desktop_file_request_from(
      "file_read", {{"type", "file_read"}, {"path", "/p"}, {"range", {5}}, {"maxFullBytes", 7}});
  EXPECT_EQ(read, json({{"type", "file_read"},
                        {"path", "/p"},
                        {"range_start", 5},
                        {"range_end", nullptr},
                        {"max_full_bytes", 7},
                        {"max_result_bytes", nullptr}}));
  // Elements of the range after the second are ignored. The message has no `type` here; the first
  // argument names the request.
  EXPECT_EQ(
      desktop_file_request_from("file_read", {{"path", "/p"}, {"range", {3, 9, 1}}})["range_end"],
      9);
  // A range that is not an array counts as no range instead of being an error.
  EXPECT_EQ(desktop_file_request_from("file_read", {{"path", "/p"}, {"range", "3"}})["range_start"],
            nullptr);
  // Only the JSON value true switches base64 on; the string "true" and the number 1 do not.
  for (const json& flag : {json("true"), json(1), json(nullptr), json(false)}) {
    EXPECT_EQ(desktop_file_request_from("file_write", {{"path", "/p"}, {"isBase64", flag}}),
              json({{"type", "file_write"},
                    {"path", "/p"},
                    {"content", nullptr},
                    {"is_base64", false},
                    {"allowed_root", nullptr}}));
  }
  EXPECT_EQ(
      desktop_file_request_from("file_append", {{"path", "/p"}, {"isBase64", true}})["is_base64"],
      true);
  // A wrongly typed path is passed on unchanged, since the executor is what refuses it, while a
  // range means nothing to file_list and is dropped.
  EXPECT_EQ(desktop_file_request_from("file_list", {{"path", 4}, {"range", {1}}}),
            json({{"type", "file_list"}, {"path", 4}}));
}

TEST(DesktopFileRequest, MutationsWaitForNoUpdateAndHoldTheirGuardOnlyWhileTheyRun) {
  testing::TemporaryFolder temp("quillon-guard-");
  const std::string target = (temp.path() / "a.txt").string();
  DesktopUpdateState state;
  ASSERT_TRUE(execute({{"type", "file_write"}, {"path", target}, {"content", "one"}}, state));
  ASSERT_TRUE(execute({{"type", "file_append"}, {"path", target}, {"content", "two"}}, state));
  EXPECT_EQ(temp.read("a.txt"), "onetwo");
  // Both calls have returned, so each must have given its guard back.
  EXPECT_EQ(state.active_operations(), 0u);

  // From here until end_install_attempt() the shared state counts as installing, and requests that
  // change files must be refused.
  ASSERT_TRUE(state.try_begin_install());
  for (const char* type : {"file_write", "file_append"}) {
    EXPECT_EQ(execute({{"type", type}, {"path", target}, {"content", "x"}}, state).error(),
              kInstallingUpdate);
  }
  // A removal asks for its guard before it reads its record.
  EXPECT_EQ(execute({{"type", "file_remove"}}, state).error(), kInstallingUpdate);
  EXPECT_EQ(execute({{"type", "file_remove"}, {"path", target}}, state).error(), kInstallingUpdate);
  EXPECT_EQ(temp.read("a.txt"), "onetwo");
  // Reads take no guard.
  EXPECT_EQ((*execute({{"type", "file_read"}, {"path", target}}, state))["content"], "onetwo");
  state.end_install_attempt();
  // The same removal that was refused above now succeeds, so the refusal left nothing behind in
  // the state.
  EXPECT_EQ(json(*execute({{"type", "file_remove"}, {"path", target}}, state)),
            json({{"ok", true}}));
  EXPECT_EQ(state.active_operations(), 0u);
}

TEST(DesktopFileRequest, WritesBase64AndLiteralContent) {
  testing::TemporaryFolder temp("quillon-write-");
  // Neither folder exists yet; the write has to create both.
  const std::string target = (temp.path() / "nested" / "deeper" / "b.bin").string();
  ASSERT_TRUE(execute(
      {{"type", "file_write"}, {"path", target}, {"content", "AP8K"}, {"is_base64", true}}));
  // "AP8K" decodes to the bytes 00 FF 0A. The explicit length 3 is needed because the expected
  // string begins with a NUL.
  EXPECT_EQ(temp.read("nested/deeper/b.bin"), std::string("\x00\xff\n", 3));
  // Without is_base64 the same four characters are stored as they are, and they replace the
  // earlier content.
  ASSERT_TRUE(execute({{"type", "file_write"}, {"path", target}, {"content", "AP8K"}}));
  EXPECT_EQ(temp.read("nested/deeper/b.bin"), "AP8K");
  // A path with a NUL byte is refused rather than cut short at it.
  EXPECT_EQ(
      execute(
          {{"type", "file_write"}, {"path", target + std::string(1, '\0') + "x"}, {"content", ""}})
          .error(),
      "Open error: Invalid argument");
}

}  // namespace
}  // namespace quillon
