/*
 * Checks the grants for picked files, the metadata and the two kinds of read on real files in a
 * temporary folder, with no dialog or command in between. A grant lookup turns the spelling a page
 * sends into the canonical path. The metadata and read functions take both: the spelling to report
 * back and the path to open. They do not look for a grant themselves, so a caller has to ask for
 * it first. Refusals are compared as exact text, so changing a message means changing it here.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "core/encoding.hpp"
#include "local_files/file_metadata.hpp"
#include "local_files/local_file_read.hpp"
#include "local_files/selected_local_files.hpp"
#include "temporary_folder.hpp"

namespace quillon {
namespace {

namespace fs = std::filesystem;

// The temporary stream closes at the end of the statement, so the file is complete on return.
void write_file(const fs::path& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

class LocalFileGrants : public ::testing::Test {
 protected:
  testing::TemporaryFolder folder_{"quillon-local-files-"};
  SelectedLocalFiles files_;
};

TEST_F(LocalFileGrants, AnotherSpellingOfAPickedFileReadsAndOthersAreRefused) {
  fs::create_directories(folder_.path() / "real");
  write_file(folder_.path() / "real" / "notes.txt", "hello");
  write_file(folder_.path() / "real" / "other.txt", "secret");
  // Gives the same file a second path through a linked folder, so comparing path strings would not
  // be enough to recognise it.
  fs::create_directory_symlink(folder_.path() / "real", folder_.path() / "linked");

  const std::string picked = (folder_.path() / "linked" / "notes.txt").string();
  auto list = files_.grant_picked({picked});
  ASSERT_TRUE(list) << list.error();
  EXPECT_EQ(*list, nlohmann::ordered_json::array({picked})) << "as the dialog spelled it";

  for (const fs::path& spelling : {folder_.path() / "real" / "notes.txt",
                                   folder_.path() / "real" / ".." / "real" / "notes.txt",
                                   folder_.path() / "linked" / "." / "notes.txt"}) {
    auto file = files_.granted(spelling.string());
    ASSERT_TRUE(file) << spelling << ": " << file.error();
    // Whichever spelling was asked for, the answer is the one canonical path, with the link and
    // the dots resolved.
    EXPECT_EQ(*file, fs::canonical(folder_.path() / "real" / "notes.txt"));
  }
  EXPECT_EQ(files_.granted((folder_.path() / "real" / "other.txt").string()).error(),
            "Select this file in the Desktop picker first");
  // A path that does not resolve gets this message and not the one about picking, although it was
  // not picked either.
  EXPECT_EQ(files_.granted((folder_.path() / "absent.txt").string()).error(),
            "File is no longer available");
  EXPECT_EQ(files_.granted("").error(), "File is no longer available");
  // The length of 5 is needed: without it the string would end at the NUL and nothing would be
  // appended.
  EXPECT_EQ(files_.granted(picked + std::string("\0.txt", 5)).error(),
            "File is no longer available")
      << "a NUL would name another path at the system call";
}

TEST_F(LocalFileGrants, ARenamedFileIsNoLongerAvailableAndItsNewNameIsNotPicked) {
  const fs::path before = folder_.path() / "before.txt";
  write_file(before, "text");
  ASSERT_TRUE(files_.grant_picked({before.string()}));
  // The grant belongs to the path and not to the file behind it. The old path no longer resolves,
  // and the new one was not granted even though it leads to the same file.
  fs::rename(before, folder_.path() / "after.txt");
  EXPECT_EQ(files_.granted(before.string()).error(), "File is no longer available");
  EXPECT_EQ(files_.granted((folder_.path() / "after.txt").string()).error(),
            "Select this file in the Desktop picker first");
}

TEST_F(LocalFileGrants, PickingStopsAtTheFirstEntryThatIsNotAFileAndKeepsEarlierGrants) {
  write_file(folder_.path() / "a.txt", "a");
  write_file(folder_.path() / "c.txt", "c");
  // A pipe exists and is no folder, so refusing folders alone would let it through. Opening one to
  // read can block until a writer comes.
  ASSERT_EQ(::mkfifo((folder_.path() / "pipe").c_str(), 0600), 0);
  fs::create_directory(folder_.path() / "dir");
  const auto a = (folder_.path() / "a.txt").string();
  const auto c = (folder_.path() / "c.txt").string();

  // The grant for a is made before the folder is met and stays, although the call as a whole
  // returns an error.
  EXPECT_EQ(files_.grant_picked({a, (folder_.path() / "dir").string(), c}).error(),
            "Selected path is not a file");
  EXPECT_EQ(files_.grant_picked({(folder_.path() / "pipe").string()}).error(),
            "Selected path is not a file");
  EXPECT_EQ(files_.grant_picked({(folder_.path() / "missing").string()}).error(),
            std::make_error_code(std::errc::no_such_file_or_directory).message());
  EXPECT_TRUE(files_.granted(a));
  EXPECT_FALSE(files_.granted(c)) << "the loop ended before it";
}

TEST_F(LocalFileGrants, MetadataHasTheFixedKeysAndTheTimeRule) {
  const fs::path file = folder_.path() / "REPORT.MD";
  write_file(file, "# title\n");
  // The odd 123 at the end shows that milliseconds survive and the time is not cut to whole
  // seconds.
  const auto written =
      std::chrono::system_clock::time_point(std::chrono::milliseconds(1'600'000'000'123));
  fs::last_write_time(file, std::chrono::file_clock::from_sys(written));
  // The first argument is only echoed as "path". Name, size and time come from the second.
  auto metadata = file_metadata("~/REPORT.MD as the page wrote it", file);
  ASSERT_TRUE(metadata) << metadata.error();
  // Comparing the dumped text fixes the order of the keys as well as their values. The upper-case
  // extension still gives text/markdown.
  EXPECT_EQ(metadata->dump(),
            R"({"path":"~/REPORT.MD as the page wrote it","name":"REPORT.MD",)"
            R"("mediaType":"text/markdown","size":8,"lastModified":1600000000123})");

  // A time before 1970 would be negative in milliseconds since the epoch; it is reported as 0.
  const std::chrono::sys_seconds moon_landing(
      std::chrono::sys_days(std::chrono::year(1969) / 7 / 20));
  fs::last_write_time(file, std::chrono::file_clock::from_sys(moon_landing));
  EXPECT_EQ((*file_metadata("p", file))["lastModified"], 0);

  // The single byte E9 is not valid UTF-8, and a JSON string has to be. The whole name is replaced
  // by "file", and the media type falls back to the general one despite the extension.
  const fs::path odd = folder_.path() / "caf\xe9.tar.gz";
  write_file(odd, "");
  auto described = file_metadata("p", odd);
  ASSERT_TRUE(described) << described.error();
  EXPECT_EQ((*described)["name"], "file");
  EXPECT_EQ((*described)["mediaType"], "application/octet-stream");

  EXPECT_EQ(file_metadata("p", folder_.path()).error(), "Selected path is not a file");
  EXPECT_EQ(
      file_metadata("p", folder_.path() / "gone").error(),
      "Metadata error: " + std::make_error_code(std::errc::no_such_file_or_directory).message());
}

TEST_F(LocalFileGrants, PreviewAllowsExactlyTheLimit) {
  const fs::path exact = folder_.path() / "exact.bin";
  const fs::path over = folder_.path() / "over.bin";
  write_file(exact, std::string(kPreviewLimitBytes, 'x'));
  // One byte more than the limit is refused, while the limit itself is still allowed.
  write_file(over, std::string(kPreviewLimitBytes + 1, 'x'));

  auto content = read_preview("exact", exact);
  ASSERT_TRUE(content) << content.error();
  EXPECT_EQ((*content)["size"], kPreviewLimitBytes);
  const std::string base64 = (*content)["base64"].get<std::string>();
  // Every started group of three bytes becomes four characters: 7 bytes give (7 + 2) / 3 * 4 = 12.
  EXPECT_EQ(base64.size(), (kPreviewLimitBytes + 2) / 3 * 4);
  EXPECT_EQ(decode_base64_strict(base64)->size(), kPreviewLimitBytes);
  EXPECT_EQ(read_preview("over", over).error(), "File exceeds preview limit");
}

TEST_F(LocalFileGrants, PreviewOfAFileGoneSinceTheCheckIsNoLongerAvailable) {
  // The preview reads the path it was given: a folder planted there since
  // is not read as a file.
  fs::create_directory(folder_.path() / "now-a-folder");
  EXPECT_EQ(read_preview("p", folder_.path() / "now-a-folder").error(),
            "Selected path is not a file");
  // rfind from position 0 can match only at the start, so this tests the prefix and leaves the
  // system's wording open.
  EXPECT_EQ(read_preview("p", folder_.path() / "gone").error().rfind("Metadata error: ", 0), 0u);
}

TEST_F(LocalFileGrants, FullReadReturnsEveryByteAcrossPieces) {
  // Three pieces and a short tail; bytes of every value, so a mistake at a
  // piece boundary shows in the decoded bytes.
  std::string bytes;
  // 3 MiB times three plus 7 is 9437191 bytes. That leaves one byte over after groups of three, so
  // the padding at the end is tested as well.
  const std::size_t size = (3u << 20) * 3 + 7;
  bytes.reserve(size);
  // 251 is prime, so the pattern runs through the values 0 to 250 before it repeats. 3 MiB is no
  // multiple of 251: the first piece starts with 0 and the second with 74, so swapped or repeated
  // pieces show.
  for (std::size_t i = 0; i < size; ++i)
    bytes.push_back(static_cast<char>((i * 131) % 251));
  const fs::path file = folder_.path() / "large.bin";
  write_file(file, bytes);

  auto content = read_whole("large.bin", file);
  ASSERT_TRUE(content) << content.error();
  EXPECT_EQ((*content)["size"], size);
  auto decoded = decode_base64_strict((*content)["base64"].get<std::string>());
  ASSERT_TRUE(decoded);
  // A plain comparison in EXPECT_TRUE keeps a failure from printing megabytes of bytes.
  EXPECT_TRUE(std::string(decoded->begin(), decoded->end()) == bytes);

  // An empty file is a valid read with empty content, not an error.
  write_file(folder_.path() / "empty.txt", "");
  EXPECT_EQ((*read_whole("e", folder_.path() / "empty.txt"))["base64"], "");
}

TEST_F(LocalFileGrants, FullReadOfAnUnreadableFileIsAReadError) {
  // Permission bits do not stop root, so the read would succeed and the expectations below would
  // fail.
  if (::geteuid() == 0)
    GTEST_SKIP() << "root reads every file";
  const fs::path file = folder_.path() / "locked.txt";
  write_file(file, "x");
  fs::permissions(file, fs::perms::none);
  EXPECT_EQ(read_whole("p", file).error(),
            "Read error: " + std::make_error_code(std::errc::permission_denied).message());
  // The same locked file gives a different message here: the preview reports it as gone, the full
  // read names the cause.
  EXPECT_EQ(read_preview("p", file).error(), "File is no longer available");
}

}  // namespace
}  // namespace quillon
