// The file manager over the session bus: python3-dbusmock stands in for a
// file manager on the private bus of this test run (started by
// dbus-run-session) and records what it was asked to show. The Downloads
// folder comes from the user-dirs file of the test's own configuration
// folder.
#include <gio/gio.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mock_bus.hpp"
#include "platform/file_manager.hpp"

namespace quillon {
namespace {

constexpr const char* kFileManager = "org.freedesktop.FileManager1";
constexpr const char* kFileManagerPath = "/org/freedesktop/FileManager1";
constexpr const char* kMock = "org.freedesktop.DBus.Mock";

// The user-dirs file is read once per process, at the first question.
class UserDirs : public ::testing::Environment {
 public:
  void SetUp() override {
    char pattern[] = "/tmp/quillon-user-dirs-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    folder_ = pattern;
    std::filesystem::create_directories(folder_ / "config");
    std::filesystem::create_directories(folder_ / "Fetched Files");
    std::ofstream(folder_ / "config" / "user-dirs.dirs")
        << "XDG_DOWNLOAD_DIR=\"$HOME/Fetched Files\"\n";
    ::setenv("HOME", folder_.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (folder_ / "config").c_str(), 1);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }
  static std::filesystem::path home() { return folder_; }

 private:
  static inline std::filesystem::path folder_;
};
const auto* const kUserDirs = ::testing::AddGlobalTestEnvironment(new UserDirs);

class FileManager : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* session = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    ASSERT_NE(session, nullptr) << "run this test inside dbus-run-session";
    bus_address_ = session;
  }

  // A file manager that answers both methods and records the calls.
  std::unique_ptr<testing::MockService> start_file_manager() {
    auto service = std::make_unique<testing::MockService>(
        std::vector<std::string>{kFileManager, kFileManagerPath, kFileManager}, kFileManager,
        bus_address_);
    testing::BusClient bus(bus_address_);
    for (const char* method : {"ShowFolders", "ShowItems"}) {
      bus.call(kFileManager, kFileManagerPath, kMock, "AddMethod",
               g_variant_new("(sssss)", kFileManager, method, "ass", "", ""));
    }
    return service;
  }

  // The calls the mock received: method and first URI.
  std::vector<std::pair<std::string, std::string>> calls() {
    testing::BusClient bus(bus_address_);
    testing::Variant reply = bus.call(kFileManager, kFileManagerPath, kMock, "GetCalls", nullptr);
    std::vector<std::pair<std::string, std::string>> found;
    if (!reply)
      return found;
    GVariantIter* iter = nullptr;
    g_variant_get(reply.get(), "(a(tsav))", &iter);
    guint64 time = 0;
    const gchar* method = nullptr;
    GVariantIter* args = nullptr;
    while (g_variant_iter_loop(iter, "(t&sav)", &time, &method, &args)) {
      GVariant* first = g_variant_iter_next_value(args);
      GVariant* uris = g_variant_get_variant(first);
      const gchar** list = g_variant_get_strv(uris, nullptr);
      found.emplace_back(method, list[0] != nullptr ? list[0] : "");
      g_free(list);
      g_variant_unref(uris);
      g_variant_unref(first);
    }
    g_variant_iter_free(iter);
    return found;
  }

  std::string bus_address_;
};

TEST_F(FileManager, DownloadsIsTheUsersXdgFolder) {
  EXPECT_EQ(platform::downloads_dir(), UserDirs::home() / "Fetched Files");
}

TEST_F(FileManager, FoldersAndItemsAreShownThroughTheFileManager) {
  auto file_manager = start_file_manager();
  const std::filesystem::path downloads = UserDirs::home() / "Fetched Files";
  ASSERT_TRUE(platform::show_folder(downloads));
  ASSERT_TRUE(platform::show_item(downloads / "report #1.pdf"));
  const std::string folder_uri = "file://" + UserDirs::home().string() + "/Fetched%20Files";
  EXPECT_EQ(calls(), (std::vector<std::pair<std::string, std::string>>{
                         {"ShowFolders", folder_uri},
                         {"ShowItems", folder_uri + "/report%20%231.pdf"},
                     }));
}

}  // namespace
}  // namespace quillon
