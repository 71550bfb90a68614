#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "temporary_folder.hpp"

namespace quillon::testing {

// A fresh application data folder per test, removed afterwards.
class ReceiptFolder : public ::testing::Test {
 protected:
  std::filesystem::path receipt_path() const { return folder_ / "native-lifecycle.json"; }

  void write(const std::filesystem::path& path, const std::string& text) const {
    std::ofstream(path, std::ios::binary) << text;
  }

  static std::string read(const std::filesystem::path& path) { return read_file(path); }

  // The names in the folder, sorted.
  std::vector<std::string> entries() const { return temp_.entries(); }

  TemporaryFolder temp_{"quillon-lifecycle-"};
  const std::filesystem::path folder_ = temp_.path();
};

}  // namespace quillon::testing
