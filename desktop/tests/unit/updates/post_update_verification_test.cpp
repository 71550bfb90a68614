/*
 * Runs verify_pending_update and write_pending_update against real temporary folders. Each
 * verification case puts a receipt, something unusable or nothing at kPendingUpdateFileName, calls
 * the check with a chosen running version, and compares the outcome, log lines, dialogs or what is
 * left on disk. The writer's cases read the file back and list its folder, so leftovers of a
 * failed write show up too.
 */
#include "updates/post_update_verification.hpp"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "log_capture.hpp"
#include "temporary_folder.hpp"
#include "updates/pending_update_receipt.hpp"

namespace quillon {
namespace {

using testing::LogCapture;
using testing::TemporaryFolder;

// The level is part of a captured line, so this text matches only a warning. Comparing the whole
// list with it also proves that nothing else was logged.
constexpr const char* kUnavailable =
    "warning: Desktop update verification unavailable; continuing startup";

struct Verified {
  UpdateVerification outcome;
  std::vector<MessageDialog> dialogs;
  std::vector<std::string> logs;
};

Verified verify(const TemporaryFolder& folder, const std::string& running) {
  LogCapture capture(log::kApp);
  std::vector<MessageDialog> dialogs;
  // Answering at once with index 0 keeps a dialog from blocking the test. The dialog arrives by
  // const reference, so a copy is kept for the assertions.
  const auto outcome = verify_pending_update(folder.path(), running, [&](const MessageDialog& d) {
    dialogs.push_back(d);
    return std::optional<std::size_t>(0);
  });
  return {outcome, dialogs, capture.lines()};
}

TEST(PostUpdateVerification, ComparesTheReceiptWithTheRunningVersionAndRemovesIt) {
  const std::string receipt = R"({"from":"1.0.4","target":"1.0.5"})";
  struct Case {
    const char* running;
    UpdateVerification outcome;
    std::vector<std::string> logs;
    bool dialog;
  };
  // The running version decides: 1.0.5 equals the target, so the update took effect; 1.0.4 equals
  // "from", so it did not; 1.0.6 is neither, and the receipt is dropped without a log line or
  // dialog.
  const Case cases[] = {
      {"1.0.5",
       UpdateVerification::verified,
       {"info: Desktop update verified after restart: 1.0.5"},
       false},
      {"1.0.4", UpdateVerification::needs_attempt, {}, true},
      {"1.0.6", UpdateVerification::unrelated, {}, false},
  };
  for (const Case& c : cases) {
    TemporaryFolder folder("quillon-verify-");
    folder.write(kPendingUpdateFileName, receipt);
    const Verified run = verify(folder, c.running);
    EXPECT_EQ(run.outcome, c.outcome) << c.running;
    EXPECT_EQ(run.logs, c.logs) << c.running;
    EXPECT_FALSE(std::filesystem::exists(folder.path() / kPendingUpdateFileName)) << c.running;
    // This has to be an ASSERT, because dialogs[0] is read below and would be out of range if no
    // dialog had been shown.
    ASSERT_EQ(run.dialogs.size(), c.dialog ? 1u : 0u) << c.running;
    if (c.dialog) {
      EXPECT_EQ(run.dialogs[0].title, "Update needs another attempt");
      EXPECT_EQ(run.dialogs[0].text,
                "The update to 1.0.5 did not finish. This app is still version 1.0.4. You can try "
                "the update again.");
      EXPECT_EQ(run.dialogs[0].buttons, std::vector<std::string>{"OK"});
    }
  }
}

TEST(PostUpdateVerification, AnUnusableReceiptIsRemovedWithOneWarning) {
  // Both versions in this text are valid. Only the extra member and the total length of 2,042
  // bytes set it apart from a usable receipt.
  const std::string padded =
      R"({"from":"1.0.4","target":"1.0.5","pad":")" + std::string(2000, 'x') + "\"}";
  for (const std::string& text : {
           padded,                                                // 2,000 bytes and more
           std::string(R"({"from":"1.0.5","target":"1.0.5"})"),   // equal versions
           std::string(R"({"from":"v1.0.4","target":"1.0.5"})"),  // starts with a letter
           std::string(R"({"from":"1.0.4","target":"1.0.5","target":"1.0.6"})"),  // duplicate
           std::string(R"({"from":"1.0.4","target":1})"),
           std::string(R"(["1.0.4","1.0.5"])"),
           std::string(R"({"from":"1.0.4","target":"1.0.5"} x)"),
           std::string(""),
       }) {
    TemporaryFolder folder("quillon-verify-");
    folder.write(kPendingUpdateFileName, text);
    // Several of these texts name 1.0.4 as "from", so a parser that let them through would report
    // needs_attempt and show a dialog. Running as 1.0.4 makes such leniency visible.
    const Verified run = verify(folder, "1.0.4");
    EXPECT_EQ(run.outcome, UpdateVerification::unavailable) << text;
    EXPECT_EQ(run.logs, std::vector<std::string>{kUnavailable}) << text;
    EXPECT_TRUE(run.dialogs.empty()) << text;
    EXPECT_FALSE(std::filesystem::exists(folder.path() / kPendingUpdateFileName)) << text;
  }
}

TEST(PostUpdateVerification, AFolderOrALinkInItsPlaceEndsInTheWarning) {
  {
    TemporaryFolder folder("quillon-verify-");
    std::filesystem::create_directory(folder.path() / kPendingUpdateFileName);
    const Verified run = verify(folder, "1.0.4");
    EXPECT_EQ(run.outcome, UpdateVerification::unavailable);
    EXPECT_EQ(run.logs, std::vector<std::string>{kUnavailable});
    // Unlike an unusable file, a folder in the receipt's place is left where it is.
    EXPECT_TRUE(std::filesystem::is_directory(folder.path() / kPendingUpdateFileName));
  }
  {
    // A link to a valid receipt is not a receipt; the link itself goes.
    TemporaryFolder folder("quillon-verify-");
    folder.write("elsewhere.json", R"({"from":"1.0.4","target":"1.0.5"})");
    std::filesystem::create_symlink(folder.path() / "elsewhere.json",
                                    folder.path() / kPendingUpdateFileName);
    // The linked receipt has "from" equal to 1.0.4, so following the link would give needs_attempt
    // and a dialog instead of unavailable.
    const Verified run = verify(folder, "1.0.4");
    EXPECT_EQ(run.outcome, UpdateVerification::unavailable);
    EXPECT_TRUE(run.dialogs.empty());
    // symlink_status looks at the link itself. Plain exists() follows links and would also report
    // false for a link left behind with its target gone.
    EXPECT_FALSE(std::filesystem::exists(
        std::filesystem::symlink_status(folder.path() / kPendingUpdateFileName)));
    EXPECT_TRUE(std::filesystem::exists(folder.path() / "elsewhere.json"));
  }
}

TEST(PostUpdateVerification, NoReceiptOrNoFolderDoesNothing) {
  TemporaryFolder folder("quillon-verify-");
  const Verified run = verify(folder, "1.0.4");
  EXPECT_EQ(run.outcome, UpdateVerification::no_receipt);
  EXPECT_TRUE(run.logs.empty());
  LogCapture capture(log::kApp);
  // The failed result takes the place of a data folder that could not be determined. A null
  // callback will do here because this path has nothing to ask.
  EXPECT_EQ(verify_pending_update(fail("no folder"), "1.0.4", nullptr),
            UpdateVerification::no_receipt);
  EXPECT_TRUE(capture.lines().empty());
}

TEST(PendingUpdateReceipt, IsWrittenCompactAndAtomicallyOrRefusedWithTheReason) {
  TemporaryFolder folder("quillon-receipt-");
  const auto data_dir = folder.path() / "nested" / "data";
  // Neither "nested" nor "data" exists yet, so the write has to create both levels.
  ASSERT_TRUE(write_pending_update(data_dir, {.from = "1.0.4", .target = "1.0.5"}));
  EXPECT_EQ(testing::read_file(data_dir / kPendingUpdateFileName),
            R"({"from":"1.0.4","target":"1.0.5"})");
  // The receipt being the only entry shows that no temporary file outlives a successful write.
  EXPECT_EQ(std::vector<std::string>{std::string(kPendingUpdateFileName)},
            folder.entries("nested/data"));

  EXPECT_EQ(write_pending_update(data_dir, {.from = "1.0.5", .target = "1.0.5"}).error(),
            kInvalidUpdateVersion);
  EXPECT_EQ(write_pending_update(data_dir, {.from = "1.0.4", .target = "x1"}).error(),
            kInvalidUpdateVersion);
  // A file where the folder should be.
  folder.write("file", "");
  EXPECT_EQ(
      write_pending_update(folder.path() / "file" / "data", {.from = "1.0.4", .target = "1.0.5"})
          .error(),
      kReceiptFolderFailed);
  // A folder in the receipt's place: the rename fails and no temporary file
  // stays behind.
  std::filesystem::remove(data_dir / kPendingUpdateFileName);
  // The receipt written earlier must be gone by now, since create_directories fails on a path that
  // runs through a regular file. The child "x" keeps the folder from being empty, so it cannot be
  // removed as an empty folder either.
  std::filesystem::create_directories(data_dir / kPendingUpdateFileName / "x");
  EXPECT_EQ(write_pending_update(data_dir, {.from = "1.0.4", .target = "1.0.5"}).error(),
            kReceiptWriteFailed);
  EXPECT_EQ(std::vector<std::string>{std::string(kPendingUpdateFileName)},
            folder.entries("nested/data"));
}

}  // namespace
}  // namespace quillon
