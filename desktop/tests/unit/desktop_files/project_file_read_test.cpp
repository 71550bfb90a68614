/*
 * Checks read_project_file against files written to a temporary folder, and the two helpers
 * count_line_feeds and append_lossy_within directly. Most of the reading is covered by a table of
 * ReadCase values: each one supplies the file's content, the optional range and limits, and the
 * expected answer or error, and one parameterized body runs them all. Ranges count lines from 1
 * and include both ends. The limit on the full size decides whether a file is read without a
 * range, while the result limit cuts the content that is returned.
 */
#include "desktop_files/project_file_read.hpp"

#include <algorithm>

#include "desktop_files/line_feeds.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "temporary_folder.hpp"

namespace quillon {
namespace {

using nlohmann::json;

// `count` lines "line 1\n", "line 2\n", …
std::string numbered_lines(std::size_t count) {
  std::string text;
  for (std::size_t i = 1; i <= count; ++i)
    text += "line " + std::to_string(i) + "\n";
  return text;
}

// `length` includes the line feed, so (3, 20000) gives 19999 times 'a', 'b' and 'c', each followed
// by a line feed. Above 26 lines the fill characters would leave the alphabet.
std::string lines_of_length(std::size_t count, std::size_t length) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i)
    text += std::string(length - 1, static_cast<char>('a' + i)) + "\n";
  return text;
}

struct ReadCase {
  std::string name;
  std::string content;
  json request;  // members of the read request besides `path`
  // Expected answer without `path` and `sizeBytes`, or the error text.
  json expected;
};

// One table serves successes and failures: an `expected` that is a JSON string is an error text,
// and an object is an answer.
class ProjectFileRead : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ProjectFileRead, Answers) {
  const ReadCase& c = GetParam();
  testing::TemporaryFolder temp("quillon-read-");
  temp.write("file.txt", c.content);
  FileReadRequest request{.path = (temp.path() / "file.txt").string()};
  // A member missing from the case becomes nullopt, which leaves the choice of a default to the
  // reader; a 0 in the case is passed on as a real value.
  auto optional = [&](const char* name) -> std::optional<std::uint64_t> {
    if (!c.request.contains(name))
      return std::nullopt;
    return c.request[name].get<std::uint64_t>();
  };
  request.range_start = optional("range_start");
  request.range_end = optional("range_end");
  request.max_full_bytes = optional("max_full_bytes");
  request.max_result_bytes = optional("max_result_bytes");

  auto answer = read_project_file(request);
  if (c.expected.is_string()) {
    // The streamed text is evaluated only when the assertion fails, so a result that holds an
    // error is never dereferenced here. The same goes for error() further down.
    ASSERT_FALSE(answer) << answer->dump();
    EXPECT_EQ(answer.error(), c.expected.get<std::string>());
    return;
  }
  ASSERT_TRUE(answer) << answer.error();
  // sizeBytes is the size of the whole file, even where a range or a limit shortens the content.
  json expected = {{"path", request.path}, {"sizeBytes", c.content.size()}};
  expected.update(c.expected);
  // The conversion to json sorts the members, so this checks values only; the list of names below
  // checks the order.
  EXPECT_EQ(json(*answer), expected);
  // The member order the page sees.
  std::vector<std::string> names;
  for (const auto& [name, value] : answer->items())
    names.push_back(name);
  // A too-large answer carries neither content nor a start line, so it has four members instead of
  // six.
  if (c.expected.contains("tooLarge")) {
    EXPECT_EQ(names, (std::vector<std::string>{"path", "sizeBytes", "totalLines", "tooLarge"}));
  } else {
    EXPECT_EQ(names, (std::vector<std::string>{"path", "sizeBytes", "totalLines", "startLine",
                                               "content", "truncated"}));
  }
}

// Builds the members expected of an answer with content. A total of 0 means either an empty file
// or, for a range on a file too large to count, that the lines were not counted.
json content(const std::string& text, std::uint64_t total, std::uint64_t start = 1,
             bool truncated = false) {
  return {{"totalLines", total}, {"startLine", start}, {"content", text}, {"truncated", truncated}};
}

const std::string kThree = "a\nb\nc\n";
// 2 MiB: 150,000 numbered lines, then one line of padding without a line
// feed (smaller than the default result limit).
const std::string kNumbered = numbered_lines(150000);
const std::string kPadding(2 * 1048576 - kNumbered.size(), 'x');
const std::string kTwoMiB = kNumbered + kPadding;

// The lambda at the end turns each case's name into a test name, so names must be unique and hold
// only letters, digits and underscores. Where the lines are not counted, a start past the end
// gives empty content instead of an error. Content is truncated only if something is left out:
// with a limit of 5, "abcd\n" fits exactly and is whole, but a following "ef\n" makes it
// truncated. A replacement character takes three bytes, so after "ab" it needs a limit of 5 and is
// dropped at 4.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProjectFileRead,
    ::testing::Values(
        ReadCase{"StartZeroIsNoRangeAndIgnoresTheEnd",
                 kThree,
                 {{"range_start", 0}, {"range_end", 1}},
                 content(kThree, 3)},
        ReadCase{"StartOnlyReadsToTheEnd",
                 numbered_lines(6),
                 {{"range_start", 5}},
                 content("line 5\nline 6\n", 6, 5)},
        ReadCase{"StartAfterEnd",
                 kThree,
                 {{"range_start", 3}, {"range_end", 2}},
                 "Invalid range: start_line (3) cannot be greater than end_line (2)."},
        ReadCase{"StartPastTheLastLine",
                 kThree,
                 {{"range_start", 4}},
                 "Invalid start_line: 4. File has 3 lines (1-indexed)."},
        ReadCase{"EndPastTheLastLine",
                 kThree,
                 {{"range_start", 2}, {"range_end", 5}},
                 "Invalid end_line: 5. File has 3 lines (1-indexed)."},
        ReadCase{"OneLineInTheMiddle",
                 kThree,
                 {{"range_start", 2}, {"range_end", 2}},
                 content("b\n", 3, 2)},
        ReadCase{"NoFinalLineFeed", "a\nb", {}, content("a\nb", 2)},
        ReadCase{"FinalLineFeedAddsNoLine", "a\nb\n", {{"range_start", 2}}, content("b\n", 2, 2)},
        ReadCase{"LastLineWithoutLineFeed",
                 "a\nb\nc",
                 {{"range_start", 3}, {"range_end", 3}},
                 content("c", 3, 3)},
        ReadCase{"CarriageReturnsStayInTheLine",
                 "a\r\nb\r\n",
                 {{"range_start", 2}},
                 content("b\r\n", 2, 2)},
        ReadCase{"EmptyFile", "", {}, content("", 0)},
        ReadCase{"AnyRangeOnAnEmptyFile",
                 "",
                 {{"range_start", 1}, {"range_end", 1}},
                 "Invalid start_line: 1. File has 0 lines (1-indexed)."},
        // Longer than the 8 KiB line buffer, so lines straddle refills.
        ReadCase{"LinesLongerThanTheBuffer",
                 lines_of_length(3, 20000),
                 {{"range_start", 2}, {"range_end", 2}},
                 content(std::string(19999, 'b') + "\n", 3, 2)},
        ReadCase{"TooLargeWithoutRangeStillCountsLines",
                 kTwoMiB,
                 {},
                 {{"totalLines", 150001}, {"tooLarge", true}}},
        ReadCase{"RangeOnAFileTooLargeToCount",
                 kTwoMiB,
                 {{"range_start", 1}, {"range_end", 3}},
                 content("line 1\nline 2\nline 3\n", 0)},
        ReadCase{"RangeEndIsNotCheckedWithoutACount",
                 kTwoMiB,
                 {{"range_start", 149999}, {"range_end", 900000}},
                 content("line 149999\nline 150000\n" + kPadding, 0, 149999)},
        ReadCase{"StartPastTheEndWithoutACount",
                 kTwoMiB,
                 {{"range_start", 150003}},
                 content("", 0, 150003)},
        ReadCase{"StartAtTheLastLineWithoutACount",
                 kTwoMiB,
                 {{"range_start", 150001}, {"max_result_bytes", 3}},
                 content("xxx", 0, 150001, true)},
        ReadCase{"ExactlyTheFullLimitIsNotTooLarge",
                 "12345\n789",
                 {{"max_full_bytes", 9}},
                 content("12345\n789", 2)},
        ReadCase{"OneByteOverTheFullLimit",
                 "12345\n789",
                 {{"max_full_bytes", 8}},
                 {{"totalLines", 2}, {"tooLarge", true}}},
        ReadCase{"ResultLimitCutsTheSecondLine",
                 "abc\ndef\n",
                 {{"max_result_bytes", 5}},
                 content("abc\nd", 2, 1, true)},
        // The euro sign is three bytes; only one of them would fit.
        ReadCase{"CharacterStraddlingTheLimitIsLeftOut",
                 "abcd\xE2\x82\xAC\n",
                 {{"max_result_bytes", 5}},
                 content("abcd", 1, 1, true)},
        ReadCase{"ContentFullBeforeALine",
                 "abcd\nef\n",
                 {{"max_result_bytes", 5}},
                 content("abcd\n", 2, 1, true)},
        ReadCase{"ContentFullAtTheEndIsNotTruncated",
                 "abcd\n",
                 {{"max_result_bytes", 5}},
                 content("abcd\n", 1)},
        ReadCase{"ReplacementThatDoesNotFit",
                 "ab\xFF\n",
                 {{"max_result_bytes", 4}},
                 content("ab", 1, 1, true)},
        ReadCase{"InvalidBytesBecomeReplacements",
                 "a\xFF"
                 "b\xC3\n\xE2\x82",
                 {},
                 content("a\xEF\xBF\xBD"
                         "b\xEF\xBF\xBD\n\xEF\xBF\xBD",
                         2)},
        ReadCase{"StartWithinALongLineFileAndSmallResult",
                 lines_of_length(2, 100000),
                 {{"range_start", 2}, {"max_result_bytes", 10}},
                 content(std::string(10, 'b'), 2, 2, true)}),
    [](const ::testing::TestParamInfo<ReadCase>& param) { return param.param.name; });

// A stat request answers these two situations with a kind, but a read has no content to return and
// reports both as errors.
TEST(ProjectFileReadErrors, NotAFileAndMissing) {
  testing::TemporaryFolder temp("quillon-read-");
  EXPECT_EQ(read_project_file({.path = temp.path().string()}).error(),
            "Selected path is not a file");
  EXPECT_EQ(read_project_file({.path = (temp.path() / "missing").string()}).error(),
            "Metadata error: No such file or directory");
}

TEST(CountLineFeeds, EveryLengthAndAlignment) {
  // Dense and sparse line feeds, more than 255 blocks of 16 bytes (where the
  // lane counters are summed), at every start offset.
  std::string text;
  for (int i = 0; i < 9000; ++i)
    text += (i % 7 == 0 || i % 131 == 0) ? '\n' : static_cast<char>('a' + i % 26);
  text += std::string(300, '\n');
  // Offsets 0 to 16 move the start through every position within a 16-byte block and one beyond.
  for (std::size_t offset = 0; offset < 17; ++offset) {
    // The sizes sit around one block (15, 16, 17) and around 255 blocks (4080 = 255 * 16, 4096 =
    // 256 * 16); the last takes all that remains. The text has 9300 bytes, so offset plus size
    // never passes its end.
    for (std::size_t size :
         {std::size_t{0}, std::size_t{1}, std::size_t{15}, std::size_t{16}, std::size_t{17},
          std::size_t{4080}, std::size_t{4096}, text.size() - offset}) {
      const auto expected = static_cast<std::uint64_t>(
          std::count(text.begin() + static_cast<std::ptrdiff_t>(offset),
                     text.begin() + static_cast<std::ptrdiff_t>(offset + size), '\n'));
      EXPECT_EQ(count_line_feeds(text.data() + offset, size), expected) << offset << " " << size;
    }
  }
}

TEST(AppendLossyWithin, StopsAtTheLimitOnCharacterBoundaries) {
  // A four-byte character needs all its bytes before the limit.
  const std::string text =
      "ab\xF0\x9F\x98\x80"
      "c";
  for (std::size_t limit = 0; limit <= text.size(); ++limit) {
    std::string out;
    const bool whole = append_lossy_within(out, text, limit, false);
    // The text is two letters, a character in bytes 2 to 5, and a letter. Limits 2 to 5 therefore
    // all stop after "ab", limit 6 admits the whole character, and 7 is everything.
    const std::size_t expected = limit < 2 ? limit : limit < 6 ? 2 : limit;
    EXPECT_EQ(out, text.substr(0, expected)) << limit;
    // At limit 6 the output ends on a clean boundary, yet the final "c" is missing, so the result
    // must still be false.
    EXPECT_EQ(whole, limit == text.size()) << limit;
  }
  // Bytes cut off with their line: an unfinished character is not read as
  // ill-formed, and the line never counts as whole.
  std::string out;
  EXPECT_FALSE(append_lossy_within(out, "ab\xF0\x9F", 100, true));
  EXPECT_EQ(out, "ab");
}

}  // namespace
}  // namespace quillon
