/*
 * Checks reading and saving the keep-awake flag as a small JSON file. Reading has no error result:
 * whatever cannot be used as a saved flag counts as on, so a false answer proves that the file was
 * really understood. Saving does report failure, with one fixed text for the caller and the
 * specific reason in the log. The failure cases put files and folders in each other's way instead
 * of relying on permissions.
 */
#include "keep_awake/keep_awake_setting.hpp"

#include <sys/stat.h>

#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "log_capture.hpp"
#include "temporary_folder.hpp"

namespace quillon {
namespace {

using ::testing::ElementsAre;

// `prefix`, blanks, then `suffix`, `size` bytes in all.
std::string padded(std::string_view prefix, std::string_view suffix, std::size_t size) {
  // `size` must be at least the two lengths together, or the unsigned subtraction wraps to a huge
  // count. For 256 bytes with the 16-byte prefix and 1-byte suffix used below, it adds 239 blanks.
  return std::string(prefix) + std::string(size - prefix.size() - suffix.size(), ' ') +
         std::string(suffix);
}

TEST(KeepAwakeSettingFile, ReadsTheSavedFlagAndFallsBackToOnForAnythingElse) {
  // Several rows say false in the file but expect true, which shows that the content was rejected
  // and not merely read. The size limit includes 256: the same JSON counts at 256 bytes and is
  // ignored at 257.
  const struct {
    const char* what;
    std::string content;
    bool expected;
  } cases[] = {
      {"off", R"({"enabled":false})", false},
      {"on", R"({"enabled":true})", true},
      {"other members ignored", R"({"theme":"dark","enabled":false,"n":[1]})", false},
      {"exactly 256 bytes", padded(R"({"enabled":false)", "}", 256), false},
      {"257 bytes", padded(R"({"enabled":false)", "}", 257), true},
      {"300 bytes", padded(R"({"enabled":false)", "}", 300), true},
      {"enabled as a string", R"({"enabled":"false"})", true},
      {"enabled as a number", R"({"enabled":0})", true},
      {"enabled missing", R"({"disabled":true})", true},
      {"not an object", "[false]", true},
      {"not JSON", "enabled=false", true},
      {"empty", "", true},
      {"not text", "{\"enabled\":false,\"note\":\"\xff\"}", true},
  };
  for (const auto& c : cases) {
    // A new folder for each row, so nothing is left over from the one before.
    testing::TemporaryFolder folder{"quillon-keep-awake-"};
    folder.write(kKeepAwakeFileName, c.content);
    EXPECT_EQ(read_keep_awake_setting(folder.path()), c.expected) << c.what;
  }
}

TEST(KeepAwakeSettingFile, EntriesOtherThanARegularFileMeanOn) {
  testing::TemporaryFolder folder{"quillon-keep-awake-"};
  EXPECT_TRUE(read_keep_awake_setting(folder.path())) << "missing";
  EXPECT_TRUE(read_keep_awake_setting(folder.path() / "no-such-folder")) << "no folder";

  std::filesystem::create_directory(folder.path() / kKeepAwakeFileName);
  EXPECT_TRUE(read_keep_awake_setting(folder.path())) << "a directory";
  // Frees the name for the pipe; mkfifo fails if the path exists.
  std::filesystem::remove(folder.path() / kKeepAwakeFileName);

  // A named pipe would block a reader forever; it must not be opened.
  ASSERT_EQ(::mkfifo((folder.path() / kKeepAwakeFileName).c_str(), 0600), 0);
  EXPECT_TRUE(read_keep_awake_setting(folder.path())) << "a named pipe";
}

TEST(KeepAwakeSettingFile, SavesCompactJsonCreatingTheFolderAndLeavesNoTemporaryFile) {
  testing::TemporaryFolder folder{"quillon-keep-awake-"};
  const auto data_dir = folder.path() / "share" / "com.quillon.desktop";
  // Neither `share` nor the folder below it exists yet, so saving has to create both levels.
  ASSERT_TRUE(save_keep_awake_setting(data_dir, false));
  EXPECT_EQ(folder.read(data_dir / kKeepAwakeFileName), R"({"enabled":false})");
  EXPECT_FALSE(read_keep_awake_setting(data_dir));

  // This save meets an existing file and must replace its content.
  ASSERT_TRUE(save_keep_awake_setting(data_dir, true));
  EXPECT_EQ(folder.read(data_dir / kKeepAwakeFileName), R"({"enabled":true})");
  EXPECT_THAT(folder.entries(data_dir), ElementsAre("keep-awake.json"));
}

TEST(KeepAwakeSettingFile, FailuresAreLoggedWithTheirReasonAndReportTheFixedText) {
  testing::TemporaryFolder folder{"quillon-keep-awake-"};
  // Root may write anywhere, so the folder is made unusable by what is in
  // the way: a file where the folder should be, or a folder where the file
  // should be.
  folder.write("occupied", "a file, not a folder");
  // A folder with something in it takes the file's name, so the finished temporary file cannot be
  // renamed onto it.
  std::filesystem::create_directories(folder.path() / "data" / kKeepAwakeFileName / "inside");

  const struct {
    const char* what;
    std::optional<std::filesystem::path> data_dir;
    const char* reason;
  } cases[] = {
      {"no folder known", std::nullopt, "unavailable"},
      {"folder path is a file", folder.path() / "occupied" / "com.quillon.desktop", "save_failed"},
      {"target is a folder", folder.path() / "data", "save_failed"},
  };
  for (const auto& c : cases) {
    // Starts anew for each row, so the list compared below holds that row's warning alone.
    testing::LogCapture logged(log::kKeepAwake);
    const Status saved = save_keep_awake_setting(c.data_dir, false);
    ASSERT_FALSE(saved) << c.what;
    EXPECT_EQ(saved.error(), "Could not save this setting. Try again.") << c.what;
    EXPECT_THAT(logged.lines(), ElementsAre(std::string("warning: Desktop keep-awake setting not "
                                                        "saved (") +
                                            c.reason + ")"))
        << c.what;
  }
  // The one entry left is the folder that blocked the save.
  EXPECT_THAT(folder.entries("data"), ElementsAre("keep-awake.json"))
      << "the temporary file is removed after a failed rename";
}

}  // namespace
}  // namespace quillon
