/*
 * Checks how the permission answer is formed from readiness, the program's path and the desktop's
 * setting. A program run from a build folder is unavailable whatever the setting, so the tests lay
 * out small folder trees for is_build_tree_program and pass permission_state a callback that notes
 * whether it was asked.
 */
#include "notifications/permission_state.hpp"

#include <gtest/gtest.h>

#include "temporary_folder.hpp"

namespace quillon {
namespace {

using platform::NotificationSetting;

TEST(PermissionState, ProgramInABuildFolderIsRecognisedByItsCache) {
  testing::TemporaryFolder folder("quillon-notify-tree-");
  for (const char* dir : {"build/bin", "prefix/bin"})
    std::filesystem::create_directories(folder.path() / dir);
  folder.write("build/CMakeCache.txt", "# cache\n");

  // The program file itself is never created; its path and the cache file beside "bin" are enough.
  EXPECT_TRUE(is_build_tree_program(folder.path() / "build" / "bin" / "quillon-desktop"));
  EXPECT_FALSE(is_build_tree_program(folder.path() / "prefix" / "bin" / "quillon-desktop"))
      << "an installed copy";
  // The cache is two levels up here as well, so the folder's name, "bin", must count too.
  EXPECT_FALSE(is_build_tree_program(folder.path() / "build" / "tests" / "quillon-desktop"))
      << "another folder of the build";
  // A bare name gives no folder in which to look for a cache.
  EXPECT_FALSE(is_build_tree_program("quillon-desktop"));
}

TEST(PermissionState, AnswersFromReadinessProgramAndSetting) {
  testing::TemporaryFolder folder("quillon-notify-answer-");
  std::filesystem::create_directories(folder.path() / "build");
  folder.write("build/CMakeCache.txt", "");
  const std::filesystem::path built = folder.path() / "build" / "bin" / "quillon-desktop";
  const std::filesystem::path installed = folder.path() / "usr" / "bin" / "quillon-desktop";

  struct Case {
    bool ready;
    std::optional<std::filesystem::path> program;
    NotificationSetting setting;
    PermissionState expected;
    // Whether the setting callback may be called. It must not be when readiness or the program's
    // place has already settled the answer.
    bool asks;
  };
  const Case cases[] = {
      {true, installed, NotificationSetting::enabled, PermissionState::granted, true},
      {true, installed, NotificationSetting::disabled, PermissionState::denied, true},
      {true, installed, NotificationSetting::unavailable, PermissionState::unavailable, true},
      {true, std::nullopt, NotificationSetting::enabled, PermissionState::granted, true},
      {false, installed, NotificationSetting::enabled, PermissionState::unavailable, false},
      // Whatever the desktop would say.
      {true, built, NotificationSetting::enabled, PermissionState::unavailable, false},
      {true, built, NotificationSetting::disabled, PermissionState::unavailable, false},
  };
  for (const Case& c : cases) {
    bool asked = false;
    const PermissionState state = permission_state(c.ready, c.program, [&] {
      asked = true;
      return c.setting;
    });
    // Comparing names makes a mismatch print words instead of raw enum values.
    EXPECT_EQ(permission_state_name(state), permission_state_name(c.expected))
        << c.ready << " " << (c.program ? c.program->string() : "(unknown)");
    EXPECT_EQ(asked, c.asks);
  }
  // No case above yields prompt, so its name is checked separately.
  EXPECT_EQ(permission_state_name(PermissionState::prompt), "prompt");
}

}  // namespace
}  // namespace quillon
