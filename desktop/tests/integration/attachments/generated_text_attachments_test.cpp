/*
 * Runs the write, read and remove functions of generated text attachments on real files in a
 * temporary folder. The tests pin where a file lands for a given id and name, what the returned
 * JSON says, and how each error text begins. Ids and names with unusual characters go through the
 * same calls as plain ones.
 */
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "attachments/generated_text_attachments.hpp"
#include "temporary_folder.hpp"

namespace quillon {
namespace {

namespace fs = std::filesystem;

// Each test gets a new fixture object and with it a data folder of its own, so files left by one
// test do not reach another.
class GeneratedTextAttachments : public ::testing::Test {
 protected:
  // Spells out the expected layout by hand, so a change of the folder's name in the code under
  // test shows up as a failure.
  fs::path folder(const std::string& id) const {
    return data_.path() / "generated-text-attachments" / id;
  }
  testing::TemporaryFolder data_{"quillon-attachments-"};
};

TEST_F(GeneratedTextAttachments, WriteReadAndRemoveUnderSafeNames) {
  // An id of ".." and an empty name both fall back to defaults, so the id cannot lead out of the
  // attachments folder.
  auto written = write_attachment(data_.path(), "..", "", "first");
  ASSERT_TRUE(written) << written.error();
  const fs::path fallback = folder("attachment") / "pasted_content.txt";
  EXPECT_EQ((*written)["path"], fallback.string());
  EXPECT_EQ((*written)["name"], "pasted_content.txt");
  EXPECT_EQ((*written)["mediaType"], "text/plain");
  EXPECT_EQ((*written)["size"], 5);

  // Writing again replaces the whole text, also with a shorter one.
  ASSERT_TRUE(write_attachment(data_.path(), "attachment", "...", "2nd"));
  // Reads through the id ".." what was written under "attachment" with the name "...": both calls
  // must resolve to the same file.
  auto read = read_attachment(data_.path(), "..", "pasted_content.txt");
  ASSERT_TRUE(read) << read.error();
  // The modification time varies, so it is copied from the answer. Comparing dumps of ordered JSON
  // also pins the order of the members.
  EXPECT_EQ(read->dump(), nlohmann::ordered_json({{"path", fallback.string()},
                                                  {"name", "pasted_content.txt"},
                                                  {"mediaType", "text/plain"},
                                                  {"size", 3},
                                                  {"lastModified", (*read)["lastModified"]},
                                                  {"content", "2nd"}})
                              .dump());

  // The slash, the backslash, the colon and the space each become an underscore.
  auto notes = write_attachment(data_.path(), "chat/1\\a:b c", "notes.md", "# notes");
  ASSERT_TRUE(notes) << notes.error();
  EXPECT_EQ((*notes)["path"], (folder("chat_1_a_b_c") / "notes.md").string());
  EXPECT_EQ((*notes)["mediaType"], "text/markdown");
  // Dots inside a name stay, and an empty text still creates a file.
  ASSERT_TRUE(write_attachment(data_.path(), "x", "a..b.txt", ""));
  EXPECT_TRUE(fs::exists(folder("x") / "a..b.txt"));

  ASSERT_TRUE(remove_attachment(data_.path(), "chat/1\\a:b c", "notes.md"));
  EXPECT_FALSE(fs::exists(folder("chat_1_a_b_c") / "notes.md"));
  EXPECT_TRUE(fs::is_directory(folder("chat_1_a_b_c"))) << "the folder stays";
  EXPECT_TRUE(remove_attachment(data_.path(), "never", "written.txt"))
      << "absent counts as removed";
  EXPECT_FALSE(fs::exists(folder("never"))) << "removing creates nothing";
}

TEST_F(GeneratedTextAttachments, ReadFailuresCarryTheirPrefixes) {
  EXPECT_EQ(
      read_attachment(data_.path(), "never", "written.txt").error(),
      "Metadata error: " + std::make_error_code(std::errc::no_such_file_or_directory).message());

  fs::create_directories(folder("bad"));
  // The byte 0xE9 opens a multi-byte UTF-8 sequence that never continues, so the text is invalid.
  std::ofstream(folder("bad") / "latin1.txt", std::ios::binary) << "caf\xe9";
  EXPECT_EQ(read_attachment(data_.path(), "bad", "latin1.txt").error(),
            "Read error: stream did not contain valid UTF-8");

  // A folder stands where the file should be: all three operations must fail, each with its own
  // text, and leave it in place.
  fs::create_directories(folder("bad") / "folder.txt");
  EXPECT_EQ(read_attachment(data_.path(), "bad", "folder.txt").error(),
            "Selected path is not a file");
  EXPECT_EQ(write_attachment(data_.path(), "bad", "folder.txt", "x").error(),
            "Write error: " + std::make_error_code(std::errc::is_a_directory).message());
  EXPECT_EQ(remove_attachment(data_.path(), "bad", "folder.txt").error(),
            "Remove error: " + std::make_error_code(std::errc::is_a_directory).message());
  EXPECT_TRUE(fs::is_directory(folder("bad") / "folder.txt"));
}

TEST_F(GeneratedTextAttachments, AFolderThatCannotBeMadeIsADirectoryError) {
  // A plain file takes the name of the parent folder, so no folder can be created below it.
  std::ofstream(data_.path() / "generated-text-attachments") << "a file in the way";
  auto refused = write_attachment(data_.path(), "a", "b.txt", "x");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().rfind("Directory error: ", 0), 0u) << refused.error();
}

}  // namespace
}  // namespace quillon
