/*
 * Gives a test an empty folder of its own under the system's temporary directory, with helpers
 * that take names relative to it; the constructor clears the folder and the destructor deletes it.
 */
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

namespace quillon::testing {

// A fresh folder for one test, removed afterwards.
class TemporaryFolder {
 public:
  // Needs a running test, because current_test_info() is null outside one. The path is made from
  // the process id and the test name, without the suite name.
  TemporaryFolder() {
    path_ = std::filesystem::temp_directory_path() /
            ("quillon-keep-awake-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an earlier process with the same id may have left.
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~TemporaryFolder() {
    // With an error code, a failed removal is reported here instead of thrown out of the
    // destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }

  void write(const std::filesystem::path& name, std::string_view content) const {
    std::ofstream out(path_ / name, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
  }
  std::string read(const std::filesystem::path& name) const {
    // A file that cannot be opened reads as an empty string.
    std::ifstream in(path_ / name, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
  }
  // The names come in the order of directory_iterator, which is unspecified.
  std::vector<std::string> entries(const std::filesystem::path& folder = {}) const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path_ / folder)) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }

 private:
  std::filesystem::path path_;
};

}  // namespace quillon::testing
