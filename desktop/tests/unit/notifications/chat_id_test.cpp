/*
 * Checks is_valid_chat_id against a table of accepted and refused texts, each with the reason that
 * is printed on a mismatch.
 */
#include "notifications/chat_id.hpp"

#include <string>

#include <gtest/gtest.h>

namespace quillon {
namespace {

TEST(ChatId, AcceptsAndRefusesByTheRule) {
  struct Case {
    std::string text;
    bool valid;
    const char* why;
  };
  // Length is counted in bytes: 254 letters and a two-byte character make 256 and pass, while 255
  // and the same character make 257 and fail, although that is only 256 characters. The case with
  // NUL needs its explicit length, or the string would end after "a" and be valid.
  const Case cases[] = {
      {"chat-1", true, "ordinary identifier"},
      {"0f8fad5b-d9cb-469f-a165-70867728950e", true, "UUID"},
      {"Ünïcödé 会話 \U0001F600", true, "non-ASCII text and a blank"},
      {std::string(256, 'a'), true, "256 bytes"},
      {std::string(254, 'a') + "\xC3\xA9", true, "256 bytes ending in a two-byte character"},
      {std::string(257, 'a'), false, "257 bytes"},
      {std::string(255, 'a') + "\xC3\xA9", false, "257 bytes ending in a two-byte character"},
      {"", false, "empty"},
      {".", false, "dot"},
      {"..", false, "dot dot"},
      {"...", true, "three dots name nothing special"},
      {"a/b", false, "solidus"},
      {"a?b", false, "question mark"},
      {"a#b", false, "number sign"},
      {"a\\b", false, "backslash"},
      {"a\tb", false, "tab"},
      {std::string("a\0b", 3), false, "NUL"},
      {"a\x1F", false, "U+001F"},
      {"a\x7F", false, "U+007F"},
      {"a\xC2\x80", false, "U+0080"},
      {"a\xC2\x85", false, "U+0085"},
      {"a\xC2\x9F", false, "U+009F"},
      {"a\xC2\xA0", true, "U+00A0 is past the control range"},
      {"a\xFF", false, "not UTF-8"},
      {"a\xC2", false, "truncated sequence"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_valid_chat_id(c.text), c.valid) << c.why;
  }
}

}  // namespace
}  // namespace quillon
