/*
 * Checks the functions that turn a path, a proposed name, a time or encoded text into a value fit
 * for local files and pasted attachments, mostly with tables of input and expected result. The
 * tests pass literals and create no files, so the paths need not exist. Bad input is met in
 * different ways: display_name_of and safe_component fall back to a substitute name,
 * proposed_file_name gives nullopt, and decode_report gives an error text.
 */
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "attachments/generated_text_attachments.hpp"
#include "local_files/file_metadata.hpp"
#include "local_files/local_file_save.hpp"

namespace quillon {
namespace {

// What follows the last dot of the last component decides: "archive.tar.gz" is judged by "gz", and
// "folder.md/plain" has no extension. "/srv/.md" counts as Markdown, although std::filesystem's
// extension() would call that name a stem without one.
TEST(MediaType, FollowsTheLastExtensionOfTheFinalComponentInAnyCase) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/home/u/REPORT.MD", "text/markdown"},
      {"notes.Markdown", "text/markdown"},
      {"/srv/archive.tar.gz", "application/octet-stream"},
      {"/srv/Makefile", "application/octet-stream"},
      {"/srv/folder.md/plain", "application/octet-stream"},
      {"/srv/.md", "text/markdown"},
      {"/srv/name.", "application/octet-stream"},
      {"a.docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
      {"photo.JPEG", "image/jpeg"},
      {"icon.svg", "image/svg+xml"},
      {"module.cjs", "text/javascript"},
      {"view.tsx", "text/typescript"},
      {"page.htm", "text/html"},
      {"name.\xff\xfe", "application/octet-stream"},
  };
  for (const auto& [path, type] : cases)
    EXPECT_EQ(media_type_for(path), type) << path;
}

TEST(DisplayName, IsTheFinalComponentOrFile) {
  EXPECT_EQ(display_name_of("/home/u/report.pdf"), "report.pdf");
  EXPECT_EQ(display_name_of("/home/u/r\xc3\xa9sum\xc3\xa9.txt"), "r\xc3\xa9sum\xc3\xa9.txt");
  EXPECT_EQ(display_name_of("/home/u/bad\xff.txt"), "file") << "not valid UTF-8";
  EXPECT_EQ(display_name_of("/"), "file");
}

// Microseconds are cut, not rounded, so a remainder of 999 adds nothing. Minus one day needs the
// clamp: converted to unsigned, its negative count would become a huge number.
TEST(UnixMilliseconds, TruncatesAndClampsTimesBefore1970) {
  using namespace std::chrono;
  EXPECT_EQ(unix_milliseconds(system_clock::time_point(microseconds(1'700'000'000'123'999))),
            1'700'000'000'123u);
  EXPECT_EQ(unix_milliseconds(system_clock::time_point(seconds(-86400))), 0u);
  EXPECT_EQ(unix_milliseconds(system_clock::time_point(microseconds(-1))), 0u);
  EXPECT_EQ(unix_milliseconds(system_clock::time_point()), 0u);
}

TEST(ProposedFileName, KeepsOnlyTheFinalComponent) {
  const std::vector<std::pair<std::string, std::string>> kept = {
      {"../../x.txt", "x.txt"},
      {"..\\..\\x.txt", "x.txt"},
      {"/etc/passwd", "passwd"},
      {"reports/2024/summary.pdf", "summary.pdf"},
      {"folder/", "folder"},
      {"x.txt/.", "x.txt"},
      {"a..b.txt", "a..b.txt"},
      {"...", "..."},
      {"C:\\Users\\me\\report.csv", "report.csv"},
  };
  for (const auto& [filename, name] : kept)
    EXPECT_EQ(proposed_file_name(filename), name) << filename;
  // The explicit length 3 keeps the NUL inside the string; built from the bare literal it would
  // end after "a" and be a valid name.
  const std::vector<std::string> refused = {"",     ".",     "..", "/",
                                            "a/..", "../..", "\\", std::string("a\0b", 3)};
  for (const std::string& filename : refused)
    EXPECT_EQ(proposed_file_name(filename), std::nullopt) << filename;
}

// Besides bad length and padding, "aGl=" is refused because its last letter carries bits that the
// padding discards, and "a-_=" because it uses the URL alphabet.
TEST(DecodeReport, RefusesLongTextBeforeDecodingAndAnyLooseBase64) {
  EXPECT_EQ(decode_report("aGk="), (std::vector<std::uint8_t>{'h', 'i'}));
  EXPECT_EQ(decode_report(""), std::vector<std::uint8_t>{});
  for (const char* invalid : {"abc", "aGk", "aGl=", "aG==k", "aGk=\n", "a-_="})
    EXPECT_EQ(decode_report(invalid).error(), "Invalid report encoding") << invalid;
  // Too long is decided on the length alone: this text is not even base64.
  EXPECT_EQ(decode_report(std::string(kMaxReportBase64Chars + 1, '!')).error(),
            "Report is too large");
  EXPECT_EQ(decode_report(std::string(kMaxReportBase64Chars, 'A'))->size(),
            kMaxReportBase64Chars / 4 * 3);
}

// Unsafe characters become underscores first, then dots at both ends are trimmed: "../../etc"
// turns into ".._.._etc" and then "_.._etc". If nothing is left, the fallback is used.
TEST(SafeComponent, StaysOneComponentInsideTheAttachmentsFolder) {
  const std::vector<std::tuple<std::string, std::string>> cases = {
      {"..", "attachment"},
      {"", "attachment"},
      {"a/b\\c:d e", "a_b_c_d_e"},
      {"chat-1_x.y", "chat-1_x.y"},
      {"..hidden..", "hidden"},
      {"a..b", "a..b"},
      {"\xc3\xa9t\xc3\xa9", "_t_"},
      {"\xf0\x9f\x98\x80.txt", "_.txt"},
      {"./..", "_"},
  };
  for (const auto& [text, safe] : cases)
    EXPECT_EQ(safe_component(text, "attachment"), safe) << text;
  EXPECT_EQ(
      attachment_path("/data", "..", ""),
      std::filesystem::path("/data/generated-text-attachments/attachment/pasted_content.txt"));
  EXPECT_EQ(attachment_path("/data", "../../etc", "...."),
            std::filesystem::path("/data/generated-text-attachments/_.._etc/pasted_content.txt"));
}

}  // namespace
}  // namespace quillon
