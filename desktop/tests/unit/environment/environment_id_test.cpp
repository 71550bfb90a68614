/*
 * Checks how the environment identifier is created, read back and rejected, using real files in a
 * temporary folder. The fixture's helpers work on whatever folder_ names, so a test can plant an
 * identifier file, call environment_id_in and then confirm that the file was left alone. The last
 * test calls environment_id, which finds its folder through XDG_DATA_HOME, and compares the two
 * results.
 */
#include "environment/environment_id.hpp"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include <gtest/gtest.h>

#include "temporary_folder.hpp"
#include "uuid_text.hpp"

namespace quillon {
namespace {

namespace fs = std::filesystem;

class EnvironmentId : public ::testing::Test {
 protected:
  fs::path id_path() const { return folder_ / "environment-id"; }

  void write_id_file(const std::string& text) const {
    fs::create_directories(folder_);
    // The unnamed stream is closed at the end of this statement, so the text is in the file before
    // a test reads it. Binary mode keeps the line ends as given.
    std::ofstream(id_path(), std::ios::binary) << text;
  }

  std::string id_file() const { return testing::read_file(id_path()); }

  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder_)) {
      names.push_back(entry.path().filename().string());
    }
    // Directory iteration has no fixed order; sorting makes the list comparable.
    std::sort(names.begin(), names.end());
    return names;
  }

  // The identifier's folder does not exist until a test makes it.
  testing::TemporaryFolder temp_{"quillon-environment-", false};
  // Must stay below temp_, since members are initialised in declaration order and this one copies
  // its path.
  fs::path folder_ = temp_.path();
};

TEST_F(EnvironmentId, IsCreatedOnceAsAVersion4UuidAndStaysTheSame) {
  const fs::path nested = folder_ / "missing" / "parents";
  auto first = environment_id_in(nested);
  ASSERT_TRUE(first) << first.error();
  EXPECT_TRUE(testing::is_lowercase_v4_uuid(*first)) << *first;
  // From here on the helpers look in the nested folder, where the identifier was written.
  folder_ = nested;
  EXPECT_EQ(id_file(), *first) << "hyphenated, lower case, no line end";
  EXPECT_EQ(entries(), std::vector<std::string>{"environment-id"}) << "no temporary file left";

  for (int call = 0; call < 3; ++call)
    EXPECT_EQ(environment_id_in(nested), first);
  EXPECT_EQ(id_file(), *first);
}

TEST_F(EnvironmentId, AcceptsEverySpellingOfTheSameUuidWithoutRewritingTheFile) {
  const std::string expected = "3f2504e0-4f89-41d3-9a0c-0305e82c3301";
  const std::string spellings[] = {
      "3f2504e0-4f89-41d3-9a0c-0305e82c3301",
      "3F2504E0-4F89-41D3-9A0C-0305E82C3301",
      "3f2504e04f8941d39a0c0305e82c3301",
      "3F2504E04F8941D39A0C0305E82C3301",
      "{3f2504e0-4f89-41d3-9a0c-0305e82c3301}",
      "{3F2504E0-4F89-41D3-9A0C-0305E82C3301}",
      "urn:uuid:3f2504e0-4f89-41d3-9a0c-0305e82c3301",
      "URN:UUID:3F2504E0-4F89-41D3-9A0C-0305E82C3301",
      "\n\n  3f2504e0-4f89-41d3-9a0c-0305e82c3301\r\n\n",
      "\t3F2504E04F8941D39A0C0305E82C3301 \n",
  };
  for (const std::string& spelling : spellings) {
    write_id_file(spelling);
    EXPECT_EQ(environment_id_in(folder_), expected) << spelling;
    EXPECT_EQ(id_file(), spelling) << "the file is never rewritten";
  }
}

TEST_F(EnvironmentId, AFileThatIsNotAVersion4UuidFailsEveryTimeAndIsKept) {
  // The first three parse as UUIDs but fail on the version digit, the first of the third group: 1
  // in 11ec, 0 in the all-zero one. The others do not parse; the second of them is one digit
  // short.
  const struct {
    std::string content;
    std::string error;
  } cases[] = {
      {"c232ab00-9414-11ec-b3c8-9f6bdeced846", "Invalid environment identity version"},
      {"C232AB00941411ECB3C89F6BDECED846", "Invalid environment identity version"},
      {"00000000-0000-0000-0000-000000000000", "Invalid environment identity version"},
      {"not a uuid", "invalid UUID"},
      {"3f2504e0-4f89-41d3-9a0c-0305e82c330", "invalid UUID"},
      {"3f2504e0-4f89-41d3-9a0c-0305e82c3301 extra", "invalid UUID"},
      {"", "invalid UUID"},
  };
  for (const auto& item : cases) {
    write_id_file(item.content);
    // The second call would succeed if the first had replaced the bad file with a new identifier.
    for (int call = 0; call < 2; ++call) {
      auto result = environment_id_in(folder_);
      ASSERT_FALSE(result) << item.content;
      EXPECT_EQ(result.error(), item.error) << item.content;
    }
    EXPECT_EQ(id_file(), item.content);
  }
}

TEST_F(EnvironmentId, ReportsTheSystemsTextWhenTheIdentifierCannotBeRead) {
  // A folder takes the identifier file's name, so the path exists but cannot be read as a file.
  fs::create_directories(id_path());
  auto in_place_of_file = environment_id_in(folder_);
  ASSERT_FALSE(in_place_of_file);
  EXPECT_EQ(in_place_of_file.error(), "Is a directory");

  // A data folder that cannot be created: a file is in its place.
  const fs::path plain_file = folder_ / "plain";
  std::ofstream(plain_file) << "";
  auto no_folder = environment_id_in(plain_file);
  ASSERT_FALSE(no_folder);
  EXPECT_FALSE(no_folder.error().empty());
}

TEST_F(EnvironmentId, TheCommandUsesTheUsersDataFolder) {
  const char* saved = std::getenv("XDG_DATA_HOME");
  // Copied because setenv may invalidate the pointer that getenv returned.
  const std::string previous = saved ? saved : "";
  ::setenv("XDG_DATA_HOME", folder_.c_str(), 1);
  auto identifier = environment_id();
  // The variable is restored before the ASSERT below, which leaves the test on failure and would
  // otherwise pass the changed value on to later tests.
  if (saved) {
    ::setenv("XDG_DATA_HOME", previous.c_str(), 1);
  } else {
    ::unsetenv("XDG_DATA_HOME");
  }
  ASSERT_TRUE(identifier) << identifier.error();
  // Equality shows that the file is in this subfolder: looking in another place would have created
  // a different identifier.
  EXPECT_EQ(environment_id_in(folder_ / "com.quillon.desktop"), identifier);
}

}  // namespace
}  // namespace quillon
