#include "authorization/unicode_text.hpp"

#include <string>

#include <gtest/gtest.h>

namespace quillon::authorization {
namespace {

TEST(UnicodeText, ValidatesUtf8Strictly) {
  const struct {
    std::string bytes;
    bool valid;
  } cases[] = {
      {"", true},
      {"plain ascii", true},
      {"caf\xc3\xa9 \xe4\xb8\xad \xf0\x9f\x9a\x80", true},
      {"\xf4\x8f\xbf\xbf", true},   // U+10FFFF
      {"\xef\xbf\xbf", true},       // U+FFFF
      {"\x80", false},              // stray continuation byte
      {"\xc3", false},              // truncated
      {"\xe4\xb8", false},          // truncated
      {"\xc0\xaf", false},          // overlong "/"
      {"\xe0\x80\xaf", false},      // overlong "/"
      {"\xed\xa0\x80", false},      // surrogate U+D800
      {"\xf4\x90\x80\x80", false},  // above U+10FFFF
      {"\xff", false},
      {"ok\xc3(", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << c.bytes;
  }
}

TEST(UnicodeText, TrimsEveryUnicodeWhiteSpaceCharacterAtBothEnds) {
  const char* const white_space[] = {"\t",           "\n",           "\v",
                                     "\f",           "\r",           " ",
                                     "\xc2\x85",     "\xc2\xa0",     "\xe1\x9a\x80",
                                     "\xe2\x80\x80", "\xe2\x80\x85", "\xe2\x80\x8a",
                                     "\xe2\x80\xa8", "\xe2\x80\xa9", "\xe2\x80\xaf",
                                     "\xe2\x81\x9f", "\xe3\x80\x80"};
  for (const char* space : white_space) {
    const std::string padded = std::string(space) + "a " + space + "b" + space + space;
    EXPECT_EQ(trim_unicode_white_space(padded), std::string("a ") + space + "b") << padded;
  }
  // Look-alikes that are not White_Space stay: zero-width space U+200B,
  // the byte-order mark U+FEFF and the NUL character.
  const std::string kept[] = {"\xe2\x80\x8b", "\xef\xbb\xbf", std::string(1, '\0')};
  for (const auto& text : kept) {
    EXPECT_EQ(trim_unicode_white_space(" " + text + " "), text);
  }
  EXPECT_EQ(trim_unicode_white_space(" \xe3\x80\x80\t"), "");
  EXPECT_EQ(trim_unicode_white_space(""), "");
}

}  // namespace
}  // namespace quillon::authorization
