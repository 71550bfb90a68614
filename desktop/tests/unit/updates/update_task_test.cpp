/*
 * Runs UpdateTask against an updater that finds nothing and a clock the tests move by hand. The
 * fixture wires both into the task together with a temporary data folder and a callback that
 * records dialog titles. Tests start the task, poll until its effects appear, and check the log,
 * the dialogs or last_update_check. The last test leaves the task out and covers
 * ask_through_shell, with the test thread acting as the UI thread.
 */
#include "updates/update_task.hpp"

#include <atomic>
#include <filesystem>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "log_capture.hpp"
#include "shell/headless_shell.hpp"
#include "temporary_folder.hpp"
#include "updates/last_check_record.hpp"
#include "updates/pending_update_receipt.hpp"
#include "updates/shell_dialogs.hpp"

namespace quillon {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Counts checks and never finds anything.
class CountingUpdater : public Updater {
 public:
  Result<std::optional<FoundUpdate>> check(
      std::chrono::seconds, const std::vector<std::pair<std::string, std::string>>&) override {
    ++checks;
    // An empty optional inside a successful result means "no update", which is different from a
    // failed check. The flow therefore never gets as far as download or install.
    return std::optional<FoundUpdate>();
  }
  Result<DownloadedUpdate> download(const FoundUpdate&) override { return fail("unused"); }
  Status install(const DownloadedUpdate&) override { return fail("unused"); }
  void restart() override {}
  // Atomic because the task increments it while the test thread polls it.
  std::atomic<int> checks = 0;
};

// Waits until `condition` holds, for at most a few seconds.
template <typename Condition>
bool eventually(Condition condition) {
  // 500 rounds of 10 ms give about five seconds. The condition is evaluated once more after the
  // loop, so it must stay true once it has become true.
  for (int i = 0; i < 500 && !condition(); ++i)
    std::this_thread::sleep_for(10ms);
  return condition();
}

class UpdateTaskTest : public ::testing::Test {
 protected:
  void start(std::chrono::milliseconds wake) {
    task_ = std::make_unique<UpdateTask>(
        UpdateFlowEnvironment{.updater = updater_,
                              .state = state_,
                              .data_dir = [this]() -> Result<fs::path> { return folder_.path(); },
                              .current_version = "1.0.4",
                              .ask =
                                  [this](const MessageDialog& dialog) {
                                    // The task calls this while the test thread may be reading the
                                    // titles through dialogs(), so both take the mutex.
                                    std::lock_guard lock(mutex_);
                                    dialogs_.push_back(dialog.title);
                                    return std::optional<std::size_t>(0);
                                  }},
        std::stop_source(),
        UpdateTaskOptions{.wake_interval = wake, .now = [this] { return now_.load(); }});
    task_->start();
  }

  std::vector<std::string> dialogs() {
    std::lock_guard lock(mutex_);
    return dialogs_;
  }

  testing::TemporaryFolder folder_{"quillon-update-task-"};
  CountingUpdater updater_;
  DesktopUpdateState state_;
  // Tests move this clock while the task reads it, hence the atomic. The start value is what the
  // launch check records, as "1800000000".
  std::atomic<std::chrono::system_clock::time_point> now_{
      std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000))};
  std::mutex mutex_;
  std::vector<std::string> dialogs_;
  // Declared last and so destroyed first, while the members its callbacks reach through `this`
  // still exist.
  std::unique_ptr<UpdateTask> task_;
};

TEST_F(UpdateTaskTest, VerifiesFirstThenChecksAtLaunchAndRecordsTheTime) {
  // "from" equals the fixture's current version 1.0.4, so verification takes the update as
  // unfinished and shows its dialog.
  folder_.write(std::string(kPendingUpdateFileName), R"({"from":"1.0.4","target":"1.0.5"})");
  testing::LogCapture capture(log::kApp);
  start(std::chrono::hours(1));
  ASSERT_TRUE(eventually([&] { return updater_.checks == 1; }));
  // The counter rises inside check(), before the result can be logged, so the task is stopped
  // before the log is compared.
  task_->stop();
  // The dialog of the failed update came before the launch check.
  EXPECT_EQ(dialogs(), std::vector<std::string>{"Update needs another attempt"});
  EXPECT_EQ(capture.lines(), (std::vector<std::string>{"info: Running update check on launch",
                                                       "info: No updates available (auto-check)"}));
  EXPECT_EQ(folder_.read("last_update_check"), "1800000000");
}

TEST_F(UpdateTaskTest, TheHourlyWakeUpChecksOnlyOnceADayHasPassed) {
  start(20ms);
  ASSERT_TRUE(eventually([&] { return updater_.checks == 1; }));
  // 23 hours later: several wake-ups, no check.
  now_ = now_.load() + 23h;
  // At a 20 ms interval this leaves room for about seven wake-ups.
  std::this_thread::sleep_for(150ms);
  EXPECT_EQ(updater_.checks, 1);
  // 24 hours after the launch check.
  now_ = now_.load() + 1h;
  ASSERT_TRUE(eventually([&] { return updater_.checks == 2; }));
  // 23 h plus 1 h is 86,400 s, added to 1,800,000,000.
  EXPECT_EQ(folder_.read("last_update_check"), "1800086400");
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(updater_.checks, 2);
  // A record that cannot be read: the next wake-up checks at once.
  fs::remove(folder_.path() / "last_update_check");
  fs::create_directory(folder_.path() / "last_update_check");
  // At least three rather than exactly three: the folder also blocks writing a new record, so
  // later wake-ups may check again between two polls.
  ASSERT_TRUE(eventually([&] { return updater_.checks >= 3; }));
  task_->stop();
}

TEST_F(UpdateTaskTest, AMenuCheckRunsOnTheTask) {
  start(std::chrono::hours(1));
  ASSERT_TRUE(eventually([&] { return updater_.checks == 1; }));
  // The next scheduled wake-up is an hour away and eventually() gives up after seconds, so the
  // request itself has to wake the task.
  task_->request_manual_check();
  ASSERT_TRUE(eventually([&] { return dialogs() == std::vector<std::string>{"No Updates"}; }));
  EXPECT_EQ(updater_.checks, 2);
  // A manual check does not move the daily schedule.
  EXPECT_EQ(folder_.read("last_update_check"), "1800000000");
  task_->stop();
}

TEST(ShellDialogs, TheAnswerComesFromTheUiThreadAndLeavingEndsTheWait) {
  HeadlessShell shell;
  shell.dialog_answers = {1};
  std::stop_source stop;
  const AskUser ask = ask_through_shell(shell, stop.get_token());
  std::optional<std::size_t> answer;
  // ask blocks until it is answered, so it needs its own thread while this one runs the shell's
  // pending work.
  std::thread flow([&] { answer = ask({.title = "Update Available", .buttons = {"a", "b"}}); });
  // The dialog is shown only on the UI thread.
  int shown = 0;
  // The first calls may come before the dialog is queued and run nothing. Adding up the counts
  // keeps the condition true afterwards.
  ASSERT_TRUE(eventually([&] { return (shown += shell.run_pending()) > 0; }));
  flow.join();
  EXPECT_EQ(answer, 1u);
  ASSERT_EQ(shell.dialogs_shown().size(), 1u);
  EXPECT_EQ(shell.dialogs_shown()[0].title, "Update Available");

  // Nobody answers (the UI thread has stopped): the application's exit ends
  // the wait as if the dialog were closed.
  answer = 7;
  // The 7 set above ensures that the nullopt checked below comes from this call.
  std::thread waiting([&] { answer = ask({.title = "Ready to install"}); });
  std::this_thread::sleep_for(20ms);
  stop.request_stop();
  // Joining comes before reading answer, which the thread writes without a lock. It would hang if
  // the stop request did not end the wait.
  waiting.join();
  EXPECT_EQ(answer, std::nullopt);
}

}  // namespace
}  // namespace quillon
