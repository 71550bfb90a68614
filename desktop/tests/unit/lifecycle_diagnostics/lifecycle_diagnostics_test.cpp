/*
 * Plays the start and exit of the application against a real folder. A start reads the receipt the
 * previous run left, turns it into previous(), and puts this run's receipt with cleanExit false in
 * its place; record_lifecycle_clean_exit() later sets it to true. Two ManagedState objects in one
 * test stand for two runs, linked only by the file in folder_. A receipt that cannot be read or
 * written leads to unknown values or a warning, and start-up goes on.
 */
#include "lifecycle_diagnostics/lifecycle_diagnostics.hpp"

#include <sys/stat.h>

#include <memory>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/logging.hpp"
#include "log_capture.hpp"
#include "receipt_folder.hpp"

namespace quillon {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Two different ids in the accepted form of 32 lower-case hex digits, so the file shows which run
// wrote it.
constexpr std::string_view kPreviousLaunch = "00112233445566778899aabbccddeeff";
constexpr std::string_view kThisLaunch = "ffeeddccbbaa99887766554433221100";

// Spells out the exact bytes, member order included, because the tests compare whole files as
// text.
std::string receipt_json(std::string_view launch_id, bool clean_exit,
                         std::string_view termination = "none") {
  return R"({"version":1,"launchId":")" + std::string(launch_id) + R"(","cleanExit":)" +
         (clean_exit ? "true" : "false") + R"(,"webProcessTermination":")" +
         std::string(termination) + "\"}";
}

constexpr std::string_view kUnavailable =
    "warning: Native lifecycle receipt unavailable; continuing startup";
constexpr std::string_view kNoCleanExit =
    "warning: Native lifecycle receipt could not record a clean exit";

class LifecycleSteps : public testing::ReceiptFolder {
 protected:
  // One start of the application as far as the receipt goes.
  std::shared_ptr<LifecycleDiagnostics> start(ManagedState& state,
                                              std::string_view launch_id = kThisLaunch) {
    start_lifecycle_diagnostics(state, folder_, std::string(launch_id));
    return state.get<LifecycleDiagnostics>();
  }
};

TEST_F(LifecycleSteps, FirstRunThenCleanExitThenNextStart) {
  testing::LogCapture logged(log::kLifecycle);
  ManagedState first;
  auto diagnostics = start(first, kPreviousLaunch);
  ASSERT_TRUE(diagnostics);
  // PreviousExit::none means that no receipt was found; unknown, in the tests below, that one was
  // there but unusable or could not be looked for.
  EXPECT_EQ(diagnostics->previous(),
            (PreviousRun{PreviousExit::none, WebProcessTermination::none}));
  EXPECT_EQ(diagnostics->launch_id(), kPreviousLaunch);
  EXPECT_EQ(read(receipt_path()), receipt_json(kPreviousLaunch, false));

  record_lifecycle_clean_exit(first);
  EXPECT_EQ(read(receipt_path()), receipt_json(kPreviousLaunch, true));

  ManagedState second;
  diagnostics = start(second);
  EXPECT_EQ(diagnostics->previous(),
            (PreviousRun{PreviousExit::clean, WebProcessTermination::none}));
  // The second start turns the clean receipt back to false at once; if that run dies, the next
  // start finds it unclean.
  EXPECT_EQ(read(receipt_path()), receipt_json(kThisLaunch, false));
  EXPECT_EQ(entries(), std::vector<std::string>{"native-lifecycle.json"});
  EXPECT_THAT(logged.lines(), IsEmpty());
}

TEST_F(LifecycleSteps, AReceiptLeftByARunThatNeverExitedIsUnclean) {
  ManagedState killed;
  start(killed, kPreviousLaunch);  // and no clean exit

  ManagedState next;
  auto diagnostics = start(next);
  EXPECT_EQ(diagnostics->previous(),
            (PreviousRun{PreviousExit::unclean, WebProcessTermination::none}));
  EXPECT_EQ(read(receipt_path()), receipt_json(kThisLaunch, false));
}

TEST_F(LifecycleSteps, TheStoredTerminationKindIsReportedAsThePrevious) {
  write(receipt_path(), receipt_json(kPreviousLaunch, false, "crashed"));
  ManagedState state;
  EXPECT_EQ(start(state)->previous(),
            (PreviousRun{PreviousExit::unclean, WebProcessTermination::crashed}));
}

TEST_F(LifecycleSteps, UnusableReceiptsAreUnknownAndReplacedByThisRunsReceipt) {
  const std::string valid = receipt_json(kPreviousLaunch, true);
  // The four members without their braces, so that a case can add a fifth or, by cutting at the
  // first comma, put another version in front.
  const std::string members = valid.substr(1, valid.size() - 2);
  std::string oversized = valid;
  oversized.resize(257, ' ');  // still valid JSON, one byte too large
  const struct {
    const char* why;
    std::string content;
  } cases[] = {
      {"extra key", "{" + members + R"(,"extra":true})"},
      {"duplicate key", "{" + members + R"(,"cleanExit":true})"},
      {"version 2", R"({"version":2)" + members.substr(members.find(',')) + "}"},
      {"upper-case launchId", receipt_json("00112233445566778899AABBCCDDEEFF", true)},
      {"31-character launchId", receipt_json(kPreviousLaunch.substr(1), true)},
      {"257 bytes", oversized},
      {"not JSON", "clean"},
  };
  // The cases share one folder: each write replaces the receipt that the previous round's start
  // left, and each round has a new capture and state.
  for (const auto& item : cases) {
    SCOPED_TRACE(item.why);
    write(receipt_path(), item.content);
    testing::LogCapture logged(log::kLifecycle);
    ManagedState state;
    auto diagnostics = start(state);
    EXPECT_EQ(diagnostics->previous(),
              (PreviousRun{PreviousExit::unknown, WebProcessTermination::unknown}));
    EXPECT_EQ(read(receipt_path()), receipt_json(kThisLaunch, false));
    EXPECT_EQ(entries(), std::vector<std::string>{"native-lifecycle.json"});
    // An unusable receipt is replaced without a warning; the warnings are for receipts that cannot
    // be written.
    EXPECT_THAT(logged.lines(), IsEmpty());
  }

  // One byte less than the limit is still a receipt.
  std::string largest = valid;
  // The receipt is 107 bytes long; 149 spaces bring it to 256, and JSON allows white space after
  // the object.
  largest.resize(256, ' ');
  write(receipt_path(), largest);
  ManagedState state;
  EXPECT_EQ(start(state)->previous().exit, PreviousExit::clean);
}

TEST_F(LifecycleSteps, ASymbolicLinkIsRemovedWithoutTouchingItsTarget) {
  const std::filesystem::path elsewhere = folder_ / "elsewhere";
  std::filesystem::create_directory(elsewhere);
  const std::filesystem::path target = elsewhere / "receipt";
  // The target holds a valid clean receipt, so following the link would give PreviousExit::clean
  // instead of unknown.
  write(target, receipt_json(kPreviousLaunch, true));
  std::filesystem::create_symlink(target, receipt_path());

  ManagedState state;
  EXPECT_EQ(start(state)->previous(),
            (PreviousRun{PreviousExit::unknown, WebProcessTermination::unknown}));
  EXPECT_FALSE(std::filesystem::is_symlink(receipt_path()));
  EXPECT_EQ(read(receipt_path()), receipt_json(kThisLaunch, false));
  EXPECT_EQ(read(target), receipt_json(kPreviousLaunch, true));
}

TEST_F(LifecycleSteps, APipeInTheReceiptsPlaceIsNotReadButRemoved) {
  // Opening a pipe for reading would wait for a writer that never comes.
  ASSERT_EQ(::mkfifo(receipt_path().c_str(), 0600), 0);
  ManagedState state;
  // Something lies in the receipt's place, so the answer is unknown and not none.
  EXPECT_EQ(start(state)->previous().exit, PreviousExit::unknown);
  EXPECT_EQ(read(receipt_path()), receipt_json(kThisLaunch, false));
}

TEST_F(LifecycleSteps, ADirectoryInTheReceiptsPlaceStaysAndStartUpContinuesWithAWarning) {
  // A directory cannot be replaced by a file the way a link or a pipe can, so writing the receipt
  // fails.
  std::filesystem::create_directory(receipt_path());
  testing::LogCapture logged(log::kLifecycle);
  ManagedState state;
  auto diagnostics = start(state);
  ASSERT_TRUE(diagnostics) << "registered although the receipt could not be written";
  EXPECT_EQ(diagnostics->previous(),
            (PreviousRun{PreviousExit::unknown, WebProcessTermination::unknown}));
  EXPECT_THAT(logged.lines(), ElementsAre(kUnavailable));
  EXPECT_STREQ(log::kLifecycle, "quillon_desktop_lib::lifecycle_diagnostics")
      << "the target the warnings are filed under";
  EXPECT_TRUE(std::filesystem::is_directory(receipt_path()));
  EXPECT_EQ(entries(), std::vector<std::string>{"native-lifecycle.json"}) << "no temporary left";

  // The diagnostics are registered, so the exit tries to record itself, fails on the same
  // directory and adds the second warning.
  record_lifecycle_clean_exit(state);
  EXPECT_THAT(logged.lines(), ElementsAre(kUnavailable, kNoCleanExit));
}

TEST_F(LifecycleSteps, WithoutADataDirectoryEverythingIsUnknownAndNothingIsWritten) {
  testing::LogCapture logged(log::kLifecycle);
  ManagedState state;
  // With no folder to look in, a first run cannot be told from a later one, so previous() is
  // unknown and not none.
  start_lifecycle_diagnostics(state, std::nullopt, std::string(kThisLaunch));
  auto diagnostics = state.get<LifecycleDiagnostics>();
  ASSERT_TRUE(diagnostics);
  EXPECT_FALSE(diagnostics->data_dir());
  EXPECT_EQ(diagnostics->previous(),
            (PreviousRun{PreviousExit::unknown, WebProcessTermination::unknown}));
  record_lifecycle_clean_exit(state);
  EXPECT_THAT(logged.lines(), ElementsAre(kUnavailable, kNoCleanExit));
}

TEST_F(LifecycleSteps, AMissingDataFolderIsCreatedForTheReceipt) {
  // Neither a nor b exists. A missing folder counts as a first run, and both levels are created.
  const std::filesystem::path nested = folder_ / "a" / "b";
  ManagedState state;
  start_lifecycle_diagnostics(state, nested, std::string(kThisLaunch));
  EXPECT_EQ(state.get<LifecycleDiagnostics>()->previous().exit, PreviousExit::none);
  EXPECT_EQ(read(nested / "native-lifecycle.json"), receipt_json(kThisLaunch, false));
}

TEST_F(LifecycleSteps, ALeftoverTemporaryFileIsNeitherReadNorRemoved) {
  const std::string leftover = ".native-lifecycle-5f0c8a4e-3b1d-4c2e-9f6a-7d8e9f0a1b2c.tmp";
  // The leftover says clean exit, so the result none shows that it was not taken for a receipt.
  write(folder_ / leftover, receipt_json(kPreviousLaunch, true));
  ManagedState state;
  EXPECT_EQ(start(state)->previous().exit, PreviousExit::none);
  EXPECT_EQ(entries(), (std::vector<std::string>{leftover, "native-lifecycle.json"}));
}

// Nothing was started, so state holds no diagnostics; the exit must neither create a receipt nor
// warn.
TEST_F(LifecycleSteps, ExitWithoutRegisteredDiagnosticsDoesNothing) {
  testing::LogCapture logged(log::kLifecycle);
  ManagedState state;
  record_lifecycle_clean_exit(state);
  EXPECT_EQ(entries(), std::vector<std::string>{});
  EXPECT_THAT(logged.lines(), IsEmpty());
}

}  // namespace
}  // namespace quillon
