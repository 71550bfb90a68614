#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "platform/url_scheme.hpp"
#include "scoped_env.hpp"
#include "temporary_folder.hpp"

namespace quillon::platform {
namespace {

namespace fs = std::filesystem;

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// What a shell command prints, without its last line end.
std::string output_of(const std::string& command) {
  std::string text;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr)
    return text;
  std::array<char, 256> buffer;
  while (std::fgets(buffer.data(), buffer.size(), pipe) != nullptr)
    text += buffer.data();
  ::pclose(pipe);
  if (!text.empty() && text.back() == '\n')
    text.pop_back();
  return text;
}

class UrlSchemeRegistration : public ::testing::Test {
 protected:
  UrlSchemeHandler handler(fs::path program) const {
    return {.scheme = "quillon",
            .handler_id = "com.quillon.desktop.url-handler",
            .application_name = "Quillon",
            .program = std::move(program)};
  }

  testing::TemporaryFolder home_{"quillon-scheme-"};
  testing::ScopedEnv data_{"XDG_DATA_HOME", (home_.path() / "data").string()};
  testing::ScopedEnv config_{"XDG_CONFIG_HOME", (home_.path() / "config").string()};
  testing::ScopedEnv home_variable_{"HOME", home_.path().string()};
  const fs::path applications_ = home_.path() / "data" / "applications";
  const fs::path entry_ = applications_ / "com.quillon.desktop.url-handler.desktop";
};

// The entry names the program by its absolute path (quoted when it holds a
// reserved character, so a space or a quote in it stays one argument), and
// the desktop's own tools then name it the handler of the scheme.
TEST_F(UrlSchemeRegistration, WritesTheEntryAndMakesItTheDefault) {
  const Status registered =
      register_url_scheme(handler("/opt/Quillon Desktop/a\"b\\c%d/quillon-desktop"));
  ASSERT_TRUE(registered) << registered.error();
  EXPECT_EQ(read_text(entry_),
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=Quillon\n"
            "Exec=\"/opt/Quillon Desktop/a\\\\\"b\\\\\\\\c%%d/quillon-desktop\" %u\n"
            "Terminal=false\n"
            "NoDisplay=true\n"
            "MimeType=x-scheme-handler/quillon;\n");
  EXPECT_EQ(output_of("desktop-file-validate '" + entry_.string() + "' 2>&1"), "");
  EXPECT_EQ(output_of("xdg-mime query default x-scheme-handler/quillon"),
            "com.quillon.desktop.url-handler.desktop");
}

// Every start registers again: the entry is rewritten in place, and nothing
// else is left in the folder but the desktop database's cache.
TEST_F(UrlSchemeRegistration, ASecondStartRewritesTheEntryInPlace) {
  ASSERT_TRUE(register_url_scheme(handler("/old/quillon-desktop")));
  ASSERT_TRUE(register_url_scheme(handler("/new/quillon-desktop")));
  EXPECT_NE(read_text(entry_).find("Exec=/new/quillon-desktop %u\n"), std::string::npos);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(applications_))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"com.quillon.desktop.url-handler.desktop",
                                             "mimeinfo.cache"}));
}

// A folder that cannot be made (a file stands in its place; permissions
// would not stop the tests' root user) and helpers that are not installed
// are failures that say what failed; neither hangs.
TEST_F(UrlSchemeRegistration, FailuresSayWhatFailed) {
  fs::create_directories(home_.path() / "data");
  std::ofstream(applications_) << "not a folder";
  const Status blocked = register_url_scheme(handler("/opt/quillon-desktop"));
  ASSERT_FALSE(blocked);
  EXPECT_NE(blocked.error().find(applications_.string()), std::string::npos) << blocked.error();
  fs::remove(applications_);

  testing::ScopedEnv path("PATH", (home_.path() / "empty").string());
  const Status missing = register_url_scheme(handler("/opt/quillon-desktop"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "update-desktop-database: No such file or directory");
}

}  // namespace
}  // namespace quillon::platform
