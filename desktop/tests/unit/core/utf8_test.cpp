/*
 * Checks is_valid_utf8 at the edges of what UTF-8 permits.
 */
#include "core/utf8.hpp"

#include <gtest/gtest.h>

namespace quillon {
namespace {

TEST(Utf8, ValidatesWellFormedText) {
  // The last two are U+10FFFF, the highest code point, and U+D7FF, the last before the surrogates.
  for (std::string_view text :
       {std::string_view(""), std::string_view("plain"), std::string_view("\xc3\xa9t\xc3\xa9"),
        std::string_view("\xe2\x82\xac"), std::string_view("\xf0\x9f\x98\x80"),
        std::string_view("\xf4\x8f\xbf\xbf"), std::string_view("\xed\x9f\xbf")}) {
    EXPECT_TRUE(is_valid_utf8(text)) << text;
  }
  // Overlong forms, a surrogate, a value past U+10FFFF, an impossible lead byte, a truncated
  // sequence and stray bytes.
  for (std::string_view text :
       {std::string_view("\xc0\xaf"), std::string_view("\xe0\x80\xaf"),
        std::string_view("\xed\xa0\x80"), std::string_view("\xf4\x90\x80\x80"),
        std::string_view("\xf5"), std::string_view("\xe2\x82"), std::string_view("\x80"),
        std::string_view("a\xff")}) {
    EXPECT_FALSE(is_valid_utf8(text));
  }
}

}  // namespace
}  // namespace quillon
