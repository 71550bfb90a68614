/*
 * Runs the pick, read and save commands end to end and checks both their answers and what they
 * leave on disk. The fixture finds a command by name, starts its coroutine on the runtime and
 * answers its dialogs from the test thread, so a test first queues in the shell what the user
 * would choose and then makes the call. The update state is shared by the whole process, so a test
 * that takes something from it has to give it back. The last test goes around the commands and
 * calls the atomic save directly while a second thread reads.
 */
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "bridge/runtime.hpp"
#include "local_files/local_file_commands.hpp"
#include "local_files/local_file_save.hpp"
#include "local_files/selected_local_files.hpp"
#include "shell/headless_shell.hpp"
#include "temporary_folder.hpp"
#include "updates/update_state.hpp"

namespace quillon {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// The stream is a temporary, so it is flushed and closed when the statement ends and the file is
// complete on return. Binary mode keeps the bytes as given.
void write_file(const fs::path& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

// Looks directly in the folder, not in its subfolders, and goes by the name prefix alone.
std::vector<std::string> leftovers(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(".verdane-save-"))
      names.push_back(name);
  }
  return names;
}

// Records how many update activity guards are held while the save dialog
// is open, then answers like the headless shell.
class GuardWatchingShell : public HeadlessShell {
 public:
  void choose_save_path(const std::string& proposed_name,
                        std::function<void(std::optional<std::string>)> done) override {
    // Counted before the base class takes over, because once done has run the command may go on
    // and release its guard.
    guards_while_open.push_back(desktop_update_state().active_operations());
    HeadlessShell::choose_save_path(proposed_name, std::move(done));
  }
  std::vector<std::uint64_t> guards_while_open;
};

// Takes the task by value so that it lives in this coroutine's frame until the awaited work ends.
// A coroutine lambda reads its captures from the lambda object, which would otherwise be gone
// after the first suspension.
boost::asio::awaitable<CommandResult> run_owned(AsyncTask task) {
  co_return co_await task();
}

// The commands on a real runtime and blocking pool, their dialogs answered
// by the headless shell from its script on this thread, as the UI thread
// would.
class LocalFileCommands : public ::testing::Test {
 protected:
  // The test and the state share one set of grants, so a pick in one call is still known to a read
  // in the next.
  LocalFileCommands() { state_.manage(files_); }

  // Plays the part of the bridge: builds the invocation, runs the command to its end and returns
  // its result. Errors from starting the task and from running it come back in the same form, so
  // tests compare both alike.
  CommandResult call(const std::string& name, Json args = Json::object()) {
    CommandInvocation invocation{.name = name,
                                 .args = std::move(args),
                                 .label = "main",
                                 .origin = "http://localhost",
                                 .app = &app_};
    for (CommandEntry& entry : local_file_commands()) {
      if (entry.name != name)
        continue;
      // std::get throws when the entry holds another kind of command, so this helper serves
      // asynchronous ones only.
      auto task = std::get<AsyncCommand>(entry.run)(invocation);
      // A refusal at this point ends the call before a coroutine exists, so there is nothing to
      // wait for.
      if (!task)
        return std::unexpected(nlohmann::ordered_json(task.error()));
      auto result = boost::asio::co_spawn(runtime_.io(), run_owned(std::move(*task)),
                                          boost::asio::use_future);
      // A command with a dialog waits for an answer that run_pending gives on this thread, so
      // blocking in get() at once would hang. The loop has no time limit: a command that does not
      // finish stalls the test.
      while (result.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready)
        shell_.run_pending();
      return result.get();
    }
    // ASSERT macros need a function returning void, so the failure is recorded here and an error
    // is returned.
    ADD_FAILURE() << "no command " << name;
    return std::unexpected(nlohmann::ordered_json("no such command"));
  }

  testing::TemporaryFolder folder_{"quillon-local-commands-"};
  std::shared_ptr<SelectedLocalFiles> files_ = std::make_shared<SelectedLocalFiles>();
  GuardWatchingShell shell_;
  ManagedState state_;
  Runtime runtime_{1, 1};
  // Built from the shell, state and runtime, so it has to be declared after them. Destruction runs
  // in reverse, which ends the runtime before the state and the shell.
  AppContext app_{shell_, state_, runtime_};
};

TEST_F(LocalFileCommands, PickedFilesAreDescribedAndReadOthersAreNot) {
  const fs::path picture = folder_.path() / "picture.png";
  // The eight bytes of the PNG signature. In base64 they become twelve characters, the last one
  // padding.
  write_file(picture, std::string("\x89PNG\r\n\x1a\n", 8));
  write_file(folder_.path() / "other.txt", "not picked");

  // An empty optional stands for a cancelled dialog, which is answered with an empty list and not
  // with an error.
  shell_.picked_files.push_back(std::nullopt);
  EXPECT_EQ(call("pick_local_files"), nlohmann::ordered_json::array()) << "cancelled";
  shell_.picked_files.push_back(std::vector<std::string>{picture.string()});
  EXPECT_EQ(call("pick_local_files"), nlohmann::ordered_json::array({picture.string()}));
  EXPECT_EQ(shell_.open_dialogs_shown, 2);

  auto metadata = call("get_local_file_metadata", {{"path", picture.string()}});
  ASSERT_TRUE(metadata) << metadata.error();
  EXPECT_EQ((*metadata)["mediaType"], "image/png");
  EXPECT_EQ((*metadata)["size"], 8);
  for (const char* reading : {"read_local_preview_file", "read_local_file"}) {
    auto content = call(reading, {{"path", picture.string()}});
    ASSERT_TRUE(content) << reading << ": " << content.error();
    EXPECT_EQ((*content)["base64"], "iVBORw0KGgo=") << reading;
    // ordered_json keeps insertion order, so back() is the value of the last key.
    EXPECT_EQ(content->back(), "iVBORw0KGgo=") << "base64 comes last";
  }
  // The file exists beside the picked one, so the missing grant is the only reason left for
  // refusing it.
  EXPECT_EQ(call("read_local_file", {{"path", (folder_.path() / "other.txt").string()}}).error(),
            "Select this file in the Desktop picker first");
  EXPECT_EQ(call("read_local_file", Json::object()).error(),
            "command read_local_file missing required key path");
}

TEST_F(LocalFileCommands, SavesWriteTheChosenFileAndHoldAGuardThroughTheDialog) {
  const fs::path text_target = folder_.path() / "report.md";
  write_file(text_target, "old report");
  shell_.chosen_save_paths.push_back(text_target.string());
  // The folders in the page's filename are dropped: the dialog is offered report.md, as checked
  // below. The answer is the path chosen in the dialog.
  EXPECT_EQ(call("save_file_with_dialog",
                 {{"filename", "../../drafts/report.md"}, {"content", "# new report\n"}}),
            nlohmann::ordered_json(text_target.string()));
  EXPECT_EQ(testing::read_file(text_target), "# new report\n");

  const fs::path binary_target = folder_.path() / "chart.png";
  shell_.chosen_save_paths.push_back(binary_target.string());
  EXPECT_EQ(call("save_binary_file_with_dialog",
                 {{"filename", "chart.png"}, {"contentBase64", "iVBORw0KGgo="}}),
            nlohmann::ordered_json(binary_target.string()));
  EXPECT_EQ(testing::read_file(binary_target), std::string("\x89PNG\r\n\x1a\n", 8));

  EXPECT_EQ(shell_.proposed_save_names, (std::vector<std::string>{"report.md", "chart.png"}));
  // One guard during each dialog. The second count would be 2 if the first save had kept its
  // guard.
  EXPECT_EQ(shell_.guards_while_open, (std::vector<std::uint64_t>{1, 1}));
  EXPECT_EQ(desktop_update_state().active_operations(), 0u) << "released after the write";
  EXPECT_TRUE(leftovers(folder_.path()).empty());
}

TEST_F(LocalFileCommands, RefusalsComeBeforeAnyDialog) {
  EXPECT_EQ(call("save_file_with_dialog", {{"filename", ""}, {"content", "x"}}).error(),
            "Invalid filename");
  // The last part of this path is "..", which names no file.
  EXPECT_EQ(call("save_file_with_dialog", {{"filename", "a/.."}, {"content", "x"}}).error(),
            "Invalid filename");
  // Three characters are not a whole base64 group of four.
  EXPECT_EQ(call("save_binary_file_with_dialog", {{"filename", "x.bin"}, {"contentBase64", "abc"}})
                .error(),
            "Invalid report encoding");
  EXPECT_EQ(
      call("save_binary_file_with_dialog",
           {{"filename", "x.bin"}, {"contentBase64", std::string(kMaxReportBase64Chars + 4, 'A')}})
          .error(),
      "Report is too large");

  // The install state outlives this test. It is ended before the result is checked, so a failed
  // expectation cannot leave later saves refused.
  ASSERT_TRUE(desktop_update_state().try_begin_install());
  auto refused = call("save_file_with_dialog", {{"filename", "x.txt"}, {"content", "x"}});
  desktop_update_state().end_install_attempt();
  EXPECT_EQ(refused.error(), std::string(kInstallingUpdate));
  // Covers all five refusals above, since the shell records the proposed name whenever a dialog
  // opens.
  EXPECT_TRUE(shell_.proposed_save_names.empty()) << "no dialog was shown";
}

TEST_F(LocalFileCommands, CancelledAndFailedSavesLeaveNoTemporaryFile) {
  // Cancelled: nothing is written.
  EXPECT_EQ(call("save_file_with_dialog", {{"filename", "x.txt"}, {"content", "x"}}),
            nlohmann::ordered_json(nullptr));
  // The rename onto a folder that holds something fails after the
  // temporary file was written; the temporary file goes.
  fs::create_directories(folder_.path() / "occupied" / "inside");
  shell_.chosen_save_paths.push_back((folder_.path() / "occupied").string());
  auto failed = call("save_file_with_dialog", {{"filename", "x.txt"}, {"content", "x"}});
  ASSERT_FALSE(failed);
  // The wording comes from the system, so only its presence is checked.
  EXPECT_FALSE(failed.error().get<std::string>().empty());
  // A destination without a folder part.
  shell_.chosen_save_paths.push_back("relative.txt");
  // The parent path of relative.txt is empty, and the save refuses it instead of falling back to
  // the working directory.
  EXPECT_EQ(call("save_file_with_dialog", {{"filename", "x.txt"}, {"content", "x"}}).error(),
            "Destination has no directory");
  // A folder that cannot be written to at all.
  shell_.chosen_save_paths.push_back((folder_.path() / "missing" / "x.txt").string());
  EXPECT_EQ(call("save_file_with_dialog", {{"filename", "x.txt"}, {"content", "x"}}).error(),
            std::make_error_code(std::errc::no_such_file_or_directory).message());

  EXPECT_TRUE(leftovers(folder_.path()).empty());
  // The guard is released after a cancelled dialog and after each failed save too.
  EXPECT_EQ(desktop_update_state().active_operations(), 0u);
}

TEST(SaveAtomically, AReaderSeesTheOldOrTheNewFileNeverAPart) {
  testing::TemporaryFolder folder("quillon-atomic-save-");
  const fs::path target = folder.path() / "report.txt";
  // The two contents differ in both length and letter, so a cut-off file or a mixture equals
  // neither of them.
  const std::string first(1 << 20, 'a');
  const std::string second(2 << 20, 'b');
  write_file(target, first);
  std::atomic<bool> saving = true;
  std::atomic<int> torn = 0;
  std::thread reader([&] {
    while (saving) {
      const std::string seen = testing::read_file(target);
      if (seen != first && seen != second)
        ++torn;
    }
  });
  for (int round = 0; round < 20; ++round) {
    // The file starts as the first content and even rounds write the second, so each save really
    // changes what the reader can see.
    const std::string& next = round % 2 == 0 ? second : first;
    ASSERT_TRUE(save_atomically(
        target, std::span(reinterpret_cast<const std::uint8_t*>(next.data()), next.size())));
  }
  // Has to come before the join, because the reader loops until it sees this flag.
  saving = false;
  reader.join();
  EXPECT_EQ(torn, 0);
  EXPECT_TRUE(leftovers(folder.path()).empty());
}

}  // namespace
}  // namespace quillon
