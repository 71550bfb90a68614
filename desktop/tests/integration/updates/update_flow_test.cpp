/*
 * Runs the whole update conversation, from the check through download, confirmation and
 * installation to the restart, and compares what the user, the log and the disk see. Most tests
 * join a real ReleaseUpdater to a loopback server with signed archives; the last two use a stub
 * updater to reach refusals inside the flow itself. The user is a list of scripted answers, taken
 * one per dialog, and each answer can carry an action that happens while the dialog is open.
 * Server threads and the test share the archives, manifests and request counts, which `mutex_`
 * guards.
 */
#include "updates/update_flow.hpp"

#include <atomic>
#include <chrono>
#include <fstream>
#include <latch>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "log_capture.hpp"
#include "loopback_http_server.hpp"
#include "release_fixture.hpp"
#include "temporary_folder.hpp"
#include "updates/pending_update_receipt.hpp"
#include "updates/release_updater.hpp"

namespace quillon {
namespace {

namespace fs = std::filesystem;
using testing::LoopbackHttpServer;
using testing::ReceivedRequest;
using testing::ScriptedResponse;

// The text after the blank line also ends the other refusals that offer another try, such as the
// one for an unconfirmed stop.
constexpr const char* kActiveWorkRetry =
    "Desktop will not install while commands, terminal sessions, or file operations are active. "
    "Your current work has not been stopped. To finish it first, choose Later, then Help > Check "
    "for Updates.\n\nChoose Install now to try again. Desktop will close.";

// A user-local install of 1.0.4 in a scratch folder, a release server on
// the loopback interface with signed archives of later versions, and a user
// whose answers the test scripts.
class UpdateFlowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto missing = testing::release_tools_missing())
      GTEST_SKIP() << *missing;
    fs::create_directories(root_ / "1.0.4" / "bin");
    std::ofstream(root_ / "1.0.4" / "bin" / "quillon-desktop") << "#!/bin/sh\n";
    fs::create_directory_symlink("1.0.4", root_ / "current");
    // Each test starts with one release newer than the running 1.0.4; publishing again adds a
    // later manifest.
    publish("1.0.5");
  }

  // Builds and signs the archive of `version` and makes the manifest name it.
  void publish(const std::string& version, std::vector<testing::TreeEntry> tree = {}) {
    // The file name carries the version, so publishing 1.0.5 twice replaces its archive, while the
    // manifest list grows by one.
    const fs::path archive = folder_.path() / ("quillon-desktop-" + version + ".tar.gz");
    testing::pack_archive(archive, tree.empty() ? testing::install_tree(version) : tree);
    // The signed comment has a fixed form, for example "quillon-desktop 1.0.5 linux-x86_64". The
    // updater compares it with the version on offer, so a change here makes downloads fail
    // verification.
    const std::string signature =
        key_.sign(archive, false, "quillon-desktop " + version + " linux-x86_64");
    // Packing and signing are done before the lock is taken. The archive and its manifest then
    // appear together, so a request cannot see a manifest whose archive is not served yet. This
    // matters when a dialog action publishes in the middle of a flow.
    std::lock_guard lock(mutex_);
    archives_[archive.filename().string()] = testing::read_file(archive);
    manifests_.push_back(manifest(version, archive.filename().string(), signature));
  }

  // Takes no lock, because publish() calls it with `mutex_` held and a std::mutex cannot be locked
  // twice by one thread.
  std::string manifest(const std::string& version, const std::string& name,
                       const std::string& signature) const {
    // The entry goes under "linux-x86_64" below, the same platform name that `updater_` is given;
    // the two must agree for the release to be found.
    nlohmann::json entry = {{"url", base_url() + "/archives/" + name}, {"signature", signature}};
    return nlohmann::json{{"version", version},
                          {"notes", "Fixes"},
                          {"pub_date", "2026-12-15T00:00:00Z"},
                          {"platforms", {{"linux-x86_64", entry}}}}
        .dump();
  }

  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(server_.port()); }

  // The manifest answers with the newest published release, or as the
  // test overrides it.
  ScriptedResponse serve(const ReceivedRequest& request) {
    // Runs on the server's worker threads, so the lock covers the whole answer.
    std::lock_guard lock(mutex_);
    // Counted before the status override is looked at, so failed checks count as well.
    if (request.request_line.starts_with("GET /desktop/latest.json")) {
      ++manifest_requests_;
      if (manifest_status_ != 200)
        return {.status = manifest_status_, .body = "unavailable"};
      return {.headers = {{"content-type", "application/json"}}, .body = manifests_.back()};
    }
    for (const auto& [name, bytes] : archives_) {
      // The space after the name ends the path in the request line, so a name that is only the
      // beginning of a longer one does not match.
      if (request.request_line.starts_with("GET /archives/" + name + " ")) {
        ++archive_requests_;
        return {.body = bytes};
      }
    }
    return {.status = 404};
  }

  void run(bool automatic) { flow().run(automatic); }

  UpdateFlow& flow() {
    // Built on first use and then kept, so that repeated and overlapping runs in a test meet the
    // same UpdateFlow and its in-progress state.
    if (!flow_) {
      flow_ = std::make_unique<UpdateFlow>(UpdateFlowEnvironment{
          .updater = updater_,
          .state = state_,
          .data_dir = [this]() -> Result<fs::path> { return data_dir_; },
          .current_version = "1.0.4",
          .ask = [this](const MessageDialog& dialog) { return answer(dialog); },
      });
    }
    return *flow_;
  }

  // Stands in for the user. It records the dialog, takes the next scripted answer and performs its
  // action before returning the choice, so the action takes place while the dialog is still open.
  // With no answers left it returns nothing, which closes the dialog.
  std::optional<std::size_t> answer(const MessageDialog& dialog) {
    std::function<void()> before;
    std::optional<std::size_t> choice;
    {
      std::lock_guard lock(mutex_);
      dialogs_.push_back(dialog);
      if (!answers_.empty()) {
        choice = answers_.front().first;
        before = answers_.front().second;
        answers_.erase(answers_.begin());
      }
    }
    // The lock is released by now. An action may call publish(), which takes `mutex_` itself and
    // would otherwise deadlock, or may block for a while as in the test of two flows.
    if (before)
      before();
    return choice;
  }

  // The user's answers in order: a button index (nothing closes the
  // dialog), and what happens meanwhile.
  void answers(std::vector<std::pair<std::optional<std::size_t>, std::function<void()>>> list) {
    // Replaces whatever was left over. There is no lock, so call it only while no flow is running.
    answers_ = std::move(list);
  }

  std::vector<std::string> titles() const {
    std::vector<std::string> names;
    for (const auto& dialog : dialogs_)
      names.push_back(dialog.title);
    return names;
  }

  std::string current() const { return fs::read_symlink(root_ / "current").string(); }
  std::string receipt() const { return testing::read_file(data_dir_ / kPendingUpdateFileName); }
  std::vector<std::string> data_entries() const { return folder_.entries(data_dir_); }
  std::vector<std::string> root_entries() const { return folder_.entries(root_); }

  // The order of these members is part of the design: the key and paths need the folder, and the
  // updater's endpoint needs the server's port. Destruction goes the other way.
  testing::TemporaryFolder folder_{"quillon-update-flow-"};
  testing::ReleaseKey key_{folder_.path() / "key"};
  fs::path data_dir_ = folder_.path() / "data";
  fs::path root_ = folder_.path() / "lib" / "quillon-desktop";
  // Read each time the updater asks for the running program, so a test can point it elsewhere
  // after the fixture is built.
  fs::path program_ = root_ / "1.0.4" / "bin" / "quillon-desktop";
  std::mutex mutex_;  // guards what the server thread touches
  std::map<std::string, std::string> archives_;
  std::vector<std::string> manifests_;
  int manifest_status_ = 200;
  int manifest_requests_ = 0;
  int archive_requests_ = 0;
  // Declared after the mutex, archives, manifests and counters that serve() uses. It is therefore
  // destroyed before them, and its destructor joins the worker threads while that data still
  // exists.
  LoopbackHttpServer server_{[this](const ReceivedRequest& request) { return serve(request); }};
  int restarts_ = 0;
  // The restart is only counted, so the test process goes on and can look at what the installation
  // left.
  ReleaseUpdater updater_{{
      .endpoint = base_url() + "/desktop/latest.json",
      .public_key = key_.public_key_setting(),
      .current_version = "1.0.4",
      .platform = "linux-x86_64",
      .data_dir = [this]() -> Result<fs::path> {
        // The folder comes into being when the updater first asks for it; the flow's own callback
        // returns the path without creating anything.
        fs::create_directories(data_dir_);
        return data_dir_;
      },
      .running_program = [this]() -> Result<fs::path> { return program_; },
      .restart = [this] { ++restarts_; },
  }};
  DesktopUpdateState state_;
  std::vector<MessageDialog> dialogs_;
  std::vector<std::pair<std::optional<std::size_t>, std::function<void()>>> answers_;
  std::unique_ptr<UpdateFlow> flow_;
};

TEST_F(UpdateFlowTest, AnAcceptedUpdateIsVerifiedInstalledBesideTheRunningVersionAndRestarts) {
  // Button 0 twice: "Download" in the first dialog, "Install now" in the second.
  answers({{0, {}}, {0, {}}});
  run(true);
  ASSERT_EQ(titles(), (std::vector<std::string>{"Update Available", "Ready to install"}));
  EXPECT_EQ(dialogs_[0].text,
            "Version 1.0.5 is available. Download the update? You will be asked before anything "
            "is installed.");
  EXPECT_EQ(dialogs_[0].buttons, (std::vector<std::string>{"Download", "Not now"}));
  EXPECT_EQ(dialogs_[1].buttons, (std::vector<std::string>{"Install now", "Later"}));
  EXPECT_EQ(restarts_, 1);
  EXPECT_EQ(current(), "1.0.5");
  // Read through `current`, so this shows both that the link moved and that the new program lies
  // behind it.
  EXPECT_EQ(testing::read_file(root_ / "current" / "bin" / "quillon-desktop"),
            "#!/bin/sh\necho \"quillon-desktop 1.0.5\"\n");
  EXPECT_EQ(root_entries(), (std::vector<std::string>{"1.0.4", "1.0.5", "current"}));
  EXPECT_EQ(receipt(), R"({"from":"1.0.4","target":"1.0.5"})");
  // The downloaded archive is gone; only the receipt stays.
  EXPECT_EQ(data_entries(), std::vector<std::string>{"pending-desktop-update.json"});
  // Installation has begun: new work is refused until the restart.
  EXPECT_EQ(state_.take_activity_guard().error(), kInstallingUpdate);
  // Checks ask for a fresh manifest; the download does not.
  const auto requests = server_.requests();
  // In order: the first check, the archive, and a second check made after "Install now" to see
  // whether the release has changed.
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].header("cache-control"), "no-cache");
  EXPECT_FALSE(requests[1].has_header("cache-control"));
  EXPECT_EQ(requests[2].header("cache-control"), "no-cache");
}

TEST_F(UpdateFlowTest, NothingNewIsOnlyLoggedUnlessTheUserAsked) {
  // "x" and "y" can be nonsense because a manifest that names the running version leads to no
  // download.
  manifests_.back() = manifest("1.0.4", "x", "y");
  {
    // The block ends this capture before the next begins, so each one holds the lines of a single
    // run.
    testing::LogCapture capture(log::kApp);
    run(true);
    EXPECT_TRUE(dialogs_.empty());
    EXPECT_EQ(capture.lines(), std::vector<std::string>{"info: No updates available (auto-check)"});
  }
  testing::LogCapture capture(log::kApp);
  run(false);
  EXPECT_EQ(capture.lines(), std::vector<std::string>{"info: No updates available"});
  ASSERT_EQ(titles(), std::vector<std::string>{"No Updates"});
  EXPECT_EQ(dialogs_[0].text, "You're running the latest version.");
  EXPECT_EQ(dialogs_[0].kind, MessageDialog::Kind::information);
}

TEST_F(UpdateFlowTest, AFailedCheckShowsADialogOnlyWhenTheUserAsked) {
  // The manifest answers 503 from here on, for both runs.
  manifest_status_ = 503;
  {
    testing::LogCapture capture(log::kApp);
    run(true);
    EXPECT_TRUE(dialogs_.empty());
    ASSERT_EQ(capture.lines().size(), 1u);
    EXPECT_TRUE(capture.lines()[0].starts_with("warning: Auto-update check failed: "));
  }
  testing::LogCapture capture(log::kApp);
  run(false);
  ASSERT_EQ(titles(), std::vector<std::string>{"Update Error"});
  EXPECT_TRUE(dialogs_[0].text.starts_with("Failed to check for updates: "));
  EXPECT_EQ(dialogs_[0].kind, MessageDialog::Kind::error);
  EXPECT_TRUE(capture.lines()[0].starts_with("error: Failed to check for updates: "));
}

TEST_F(UpdateFlowTest, DeclinedOrLaterDownloadsNothingOrDiscardsTheDownload) {
  // Button 1 is "Not now".
  answers({{1, {}}});
  run(false);
  EXPECT_EQ(archive_requests_, 0);
  // The first run already used up its answer, and this run asks from the beginning.
  answers({{0, {}}, {std::nullopt, {}}});  // download, then close the confirmation
  run(false);
  // The count proves that a download took place, so the empty data folder below means that it was
  // thrown away again.
  EXPECT_EQ(archive_requests_, 1);
  EXPECT_EQ(current(), "1.0.4");
  EXPECT_TRUE(data_entries().empty());
  EXPECT_EQ(restarts_, 0);
}

TEST_F(UpdateFlowTest, AnArchiveThatDoesNotMatchItsSignatureIsNeitherKeptNorInstalled) {
  {
    // The server is already running, so even a change made between flows takes the lock.
    std::lock_guard lock(mutex_);
    // Flips the lowest bit of the middle byte. The length and the signature stay as they were, so
    // the content no longer fits what was signed.
    for (auto& [name, bytes] : archives_)
      bytes[bytes.size() / 2] ^= 1;
  }
  testing::LogCapture capture(log::kApp);
  answers({{0, {}}});
  run(false);
  ASSERT_EQ(titles(), (std::vector<std::string>{"Update Available", "Update download failed"}));
  EXPECT_EQ(dialogs_[1].text,
            "The update could not be downloaded or verified. Your current app has not been "
            "changed. Choose Help > Check for Updates to try again.");
  // The dialog stays general; the cause goes to the log alone.
  EXPECT_EQ(capture.lines().back(),
            "warning: Desktop update download or signature verification failed: signature "
            "verification failed");
  EXPECT_TRUE(data_entries().empty());
  EXPECT_EQ(current(), "1.0.4");
  EXPECT_EQ(root_entries(), (std::vector<std::string>{"1.0.4", "current"}));
}

TEST_F(UpdateFlowTest, AnOlderSignedArchiveCannotBeOfferedAsANewerVersion) {
  // The manifest is not signed: it names 1.0.5's archive and signature as
  // version 1.0.6. The signed comment says what the archive is.
  {
    std::lock_guard lock(mutex_);
    // Only the version changes. The URL still leads to the 1.0.5 archive and the signature is a
    // true one for it, so checking the signature against the bytes succeeds and the signed comment
    // has to give the mismatch away.
    auto relabelled = nlohmann::json::parse(manifests_.back());
    relabelled["version"] = "1.0.6";
    manifests_.push_back(relabelled.dump());
  }
  testing::LogCapture capture(log::kApp);
  answers({{0, {}}});
  run(false);
  EXPECT_EQ(titles(), (std::vector<std::string>{"Update Available", "Update download failed"}));
  EXPECT_EQ(capture.lines().back(),
            "warning: Desktop update download or signature verification failed: the signature is "
            "for another release (quillon-desktop 1.0.5 linux-x86_64)");
  EXPECT_EQ(current(), "1.0.4");
  EXPECT_TRUE(data_entries().empty());
}

TEST_F(UpdateFlowTest, AReleaseThatChangedBeforeInstallingIsDownloadedAndConfirmedAgain) {
  testing::LogCapture capture(log::kApp);
  // 1.0.6 appears while the user reads the confirmation of 1.0.5.
  answers({{0, {}}, {0, [this] { publish("1.0.6"); }}, {0, {}}});
  // After "Install now" the second check finds 1.0.6. The flow fetches it and asks for
  // confirmation again without repeating "Update Available", which is where the third answer goes.
  run(false);
  ASSERT_EQ(titles(),
            (std::vector<std::string>{"Update Available", "Ready to install", "Ready to install"}));
  EXPECT_NE(dialogs_[2].text.find("Install version 1.0.6?"), std::string::npos);
  // One request for 1.0.5, which is never installed, and one for 1.0.6.
  EXPECT_EQ(archive_requests_, 2);
  EXPECT_EQ(current(), "1.0.6");
  EXPECT_EQ(receipt(), R"({"from":"1.0.4","target":"1.0.6"})");
  const auto lines = capture.lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "info: Desktop update changed from 1.0.5 to 1.0.6 before installation"),
            lines.end());
}

TEST_F(UpdateFlowTest, RunningWorkHoldsTheInstallationUntilTheUserTriesAgain) {
  // Held in an optional so that an answer's action can end the session early with reset().
  std::optional<UpdateActivityGuard> terminal_session(*state_.take_activity_guard());
  // The first "Install now" meets the held guard and is refused. The third answer drops the guard
  // while the refusal is on screen, then chooses "Install now" again.
  answers({{0, {}}, {0, {}}, {0, [&] { terminal_session.reset(); }}});
  run(false);
  ASSERT_EQ(titles(), (std::vector<std::string>{"Update Available", "Ready to install",
                                                "Update not started"}));
  EXPECT_EQ(dialogs_[2].text, kActiveWorkRetry);
  EXPECT_EQ(dialogs_[2].buttons, (std::vector<std::string>{"Install now", "Later"}));
  // "Install now" checked again and installed the same download.
  EXPECT_EQ(manifest_requests_, 3);
  // Three manifest requests are the first check and one for each "Install now"; the archive is
  // fetched once because the release stayed the same.
  EXPECT_EQ(archive_requests_, 1);
  EXPECT_EQ(current(), "1.0.5");
  EXPECT_EQ(restarts_, 1);
}

TEST_F(UpdateFlowTest, AnUnconfirmedStopBlocksEveryAttempt) {
  state_.mark_stop_unconfirmed();
  // The third answer tries again from the refusal, gets the same refusal, and the fourth chooses
  // "Later", which ends the flow.
  answers({{0, {}}, {0, {}}, {0, {}}, {1, {}}});
  run(false);
  ASSERT_EQ(titles(), (std::vector<std::string>{"Update Available", "Ready to install",
                                                "Update not started", "Update not started"}));
  EXPECT_EQ(dialogs_[3].text, std::string(kStopUnconfirmedBlocksUpdate) +
                                  "\n\nChoose Install now to try again. Desktop will close.");
  // No receipt, because it belongs to an installation that was really attempted.
  EXPECT_FALSE(fs::exists(data_dir_ / kPendingUpdateFileName));
  EXPECT_EQ(current(), "1.0.4");
  EXPECT_EQ(restarts_, 0);
}

TEST_F(UpdateFlowTest, AFailedInstallationKeepsTheReceiptAndChangesNothing) {
  // A system-wide copy cannot update itself.
  program_ = "/usr/bin/quillon-desktop";
  testing::LogCapture capture(log::kApp);
  // Download and confirmation go through as usual; the failure comes from the install step, which
  // looks up the running program.
  answers({{0, {}}, {0, {}}});
  run(false);
  ASSERT_EQ(titles(), (std::vector<std::string>{"Update Available", "Ready to install",
                                                "Update did not finish"}));
  EXPECT_EQ(capture.lines().back(),
            "error: Desktop update installation failed: Quillon Desktop is installed system-wide "
            "(/usr/bin/quillon-desktop); the system's package manager updates it.");
  // The receipt is written before the installation starts, so it remains when that fails.
  EXPECT_EQ(receipt(), R"({"from":"1.0.4","target":"1.0.5"})");
  EXPECT_EQ(root_entries(), (std::vector<std::string>{"1.0.4", "current"}));
  EXPECT_EQ(restarts_, 0);
  // The attempt was rolled back: work may start again.
  EXPECT_TRUE(state_.take_activity_guard());
}

TEST_F(UpdateFlowTest, AnInterruptedInstallationLeavesTheOldVersionCurrent) {
  // What a crash after the download and before the switch leaves behind: a
  // half-unpacked folder and the downloaded archive. `current` still names
  // the running version, so the next start is the old one.
  fs::create_directories(root_ / ".partial-3f1c" / "bin");
  // The flow has not run yet, so the test makes the data folder itself to have a place for the
  // half download.
  fs::create_directories(data_dir_);
  std::ofstream(data_dir_ / ".update-download-3f1c.tar.gz") << "half";
  EXPECT_EQ(current(), "1.0.4");
  // An archive without the program fails after unpacking; nothing of it
  // stays, and `current` is not touched.
  publish("1.0.5", {{.name = "share/readme", .content = "no program"}});
  // This archive is properly signed, so it passes verification and the failure comes from its
  // content.
  answers({{0, {}}, {0, {}}});
  run(false);
  EXPECT_EQ(titles().back(), "Update did not finish");
  EXPECT_EQ(current(), "1.0.4");
  // The folder of this failed attempt is gone, but the older leftover stays; it is cleared by an
  // update that succeeds.
  EXPECT_EQ(root_entries(), (std::vector<std::string>{".partial-3f1c", "1.0.4", "current"}));
  // The next update clears what interrupted attempts left.
  fs::remove(data_dir_ / kPendingUpdateFileName);
  dialogs_.clear();
  // Same version and file name, so the complete archive takes the place of the one without a
  // program.
  publish("1.0.5");
  answers({{0, {}}, {0, {}}});
  state_.end_install_attempt();
  run(false);
  EXPECT_EQ(current(), "1.0.5");
  EXPECT_EQ(root_entries(), (std::vector<std::string>{"1.0.4", "1.0.5", "current"}));
  // Neither the old half download nor the new archive remains.
  EXPECT_EQ(data_entries(), std::vector<std::string>{"pending-desktop-update.json"});
}

TEST_F(UpdateFlowTest, ASecondFlowWhileOneRunsReturnsAtOnce) {
  // `in_dialog` tells the test that the first flow is inside its dialog, and `release` keeps it
  // there until the second run has been tried.
  std::latch in_dialog(1);
  std::latch release(1);
  // Button 1 declines, so the first flow ends without a download once it is let go.
  answers({{1, [&] {
              in_dialog.count_down();
              release.wait();
            }}});
  std::thread first([&] { run(true); });
  // Waiting here also means that the first thread has created the shared UpdateFlow, so the next
  // run finds it ready and does not build another.
  in_dialog.wait();
  run(false);  // the menu during an automatic check: nothing visible
  EXPECT_EQ(manifest_requests_, 1);
  // Safe to read without the lock: the first thread added its dialog before the countdown and is
  // now parked in the latch.
  EXPECT_EQ(dialogs_.size(), 1u);
  release.count_down();
  // Joined before asking, since the flow counts as in progress until its run() returns.
  first.join();
  EXPECT_FALSE(flow().in_progress());
}

// An updater that offers the running version itself.
class SameVersionUpdater : public Updater {
 public:
  explicit SameVersionUpdater(fs::path folder) : folder_(std::move(folder)) {}
  Result<std::optional<FoundUpdate>> check(
      std::chrono::seconds, const std::vector<std::pair<std::string, std::string>>&) override {
    // The answer is fixed whatever the current version is. A flow at 1.0.4 is offered itself; a
    // flow at 1.0.3 sees an ordinary update. The URL and signature are never used, as this stub
    // neither fetches nor verifies.
    return std::optional<FoundUpdate>(
        FoundUpdate{.version = "1.0.4", .url = "u", .signature = "s"});
  }
  Result<DownloadedUpdate> download(const FoundUpdate& update) override {
    // Puts a real file behind the path that the download names.
    std::ofstream(folder_ / "archive") << "x";
    return DownloadedUpdate(update, folder_ / "archive");
  }
  Status install(const DownloadedUpdate&) override {
    ++installs;
    return {};
  }
  void restart() override {}
  // Stays at 0 when the flow refuses before it reaches the updater.
  int installs = 0;

 private:
  fs::path folder_;
};

TEST(UpdateFlowVersions, TheRunningVersionIsNeverInstalledOverItself) {
  testing::TemporaryFolder folder("quillon-update-same-");
  SameVersionUpdater updater(folder.path());
  DesktopUpdateState state;
  std::vector<MessageDialog> dialogs;
  UpdateFlow flow({.updater = updater,
                   .state = state,
                   .data_dir = [&]() -> Result<fs::path> { return folder.path(); },
                   .current_version = "1.0.4",
                   .ask = [&](const MessageDialog& dialog) -> std::optional<std::size_t> {
                     // Recorded before the choice is made, because the choice depends on the
                     // count.
                     dialogs.push_back(dialog);
                     // Dialogs one and two get button 0, "Download" and "Install now". The third
                     // is the refusal and gets 1, "Later"; button 0 there would start another
                     // attempt with the same outcome.
                     return dialogs.size() < 3 ? 0 : 1;
                   }});
  flow.run(false);
  ASSERT_EQ(dialogs.size(), 3u);
  EXPECT_EQ(dialogs[2].title, "Update not started");
  EXPECT_EQ(dialogs[2].text,
            "Invalid update version\n\nChoose Install now to try again. Desktop will close.");
  // The stub would have accepted the installation, so the refusal is the flow's own.
  EXPECT_EQ(updater.installs, 0);
  EXPECT_FALSE(fs::exists(folder.path() / kPendingUpdateFileName));
  EXPECT_TRUE(state.take_activity_guard());  // the gate was rolled back
}

TEST(UpdateFlowVersions, NoDataFolderMeansNothingIsPrepared) {
  testing::TemporaryFolder folder("quillon-update-nodata-");
  SameVersionUpdater updater(folder.path());
  DesktopUpdateState state;
  std::vector<MessageDialog> dialogs;
  // With 1.0.3 running, the offered 1.0.4 is a valid version, so the missing data folder is the
  // only obstacle.
  UpdateFlow flow({.updater = updater,
                   .state = state,
                   .data_dir = []() -> Result<fs::path> { return fail("no home"); },
                   .current_version = "1.0.3",
                   .ask = [&](const MessageDialog& dialog) -> std::optional<std::size_t> {
                     dialogs.push_back(dialog);
                     // Button 0 throughout is enough: the last dialog has just "OK", which ends
                     // the flow and does not try again.
                     return 0;
                   }});
  flow.run(false);
  ASSERT_EQ(dialogs.size(), 3u);
  EXPECT_EQ(dialogs[2].title, "Update not started");
  EXPECT_EQ(dialogs[2].text, "The update could not be prepared. No installation was started.");
  EXPECT_EQ(dialogs[2].buttons, std::vector<std::string>{"OK"});
  EXPECT_EQ(updater.installs, 0);
}

}  // namespace
}  // namespace quillon
