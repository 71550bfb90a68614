// The output events of a streamed command are written as page JSON by a
// writer of their own; the page must receive exactly the text the general
// JSON path gives for the same event.

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/json_string.hpp"
#include "shell/output_channel.hpp"
#include "stream_command/stream_event.hpp"

namespace quillon {
namespace {

std::string general_path(const std::string& type, const std::string& text) {
  nlohmann::ordered_json event;
  event["type"] = type;
  event["data"] = text;
  return to_page_json(event);
}

TEST(OutputEventJson, MatchesTheGeneralWriterForEveryKindOfCharacter) {
  std::string every_ascii;
  for (int byte = 0; byte < 0x80; ++byte)
    every_ascii.push_back(static_cast<char>(byte));
  const std::vector<std::string> texts = {
      "",
      "plain text\n",
      "quote \" backslash \\ slash /",
      std::string("nul \0 inside", 12),
      "\b\f\n\r\t\x01\x1f\x7f",
      every_ascii,
      "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",  // 2-, 3- and 4-byte characters
      "\xe2\x80\xa8 and \xe2\x80\xa9",              // line and paragraph separators
      "\xef\xbf\xbd replacement",                   // what the decoder puts for bad input
      std::string(40, 'a') + "\"" + std::string(15, 'b') + "\n",  // specials past a wide block
  };
  for (const std::string& text : texts) {
    for (const std::string type : {"stdout", "stderr"}) {
      EXPECT_EQ(stream_event::output_json(type, text), general_path(type, text)) << text;
    }
  }
}

// Random valid UTF-8 weighted towards the characters that need escapes, at
// every length around the 16-byte blocks the writer scans.
TEST(OutputEventJson, MatchesTheGeneralWriterOnRandomText) {
  std::mt19937 random(20261214);
  const std::vector<std::string> pieces = {"a",
                                           "Z",
                                           " ",
                                           "\"",
                                           "\\",
                                           "\n",
                                           "\t",
                                           "\x01",
                                           "\x1f",
                                           "\x7f",
                                           "\xc3\xa9",
                                           "\xe2\x82\xac",
                                           "\xf0\x9f\x98\x80",
                                           "/"};
  std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
  for (int round = 0; round < 2000; ++round) {
    std::string text;
    const int count = round % 70;
    for (int piece = 0; piece < count; ++piece)
      text += pieces[pick(random)];
    ASSERT_EQ(stream_event::output_json("stdout", text), general_path("stdout", text)) << text;
  }
}

}  // namespace
}  // namespace quillon
