#include "core/encoding.hpp"

#include <gtest/gtest.h>

namespace quillon {
namespace {

std::string as_text(const std::vector<std::uint8_t>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

TEST(Base64, DecodesCanonicalText) {
  struct Case {
    const char* encoded;
    const char* decoded;
  };
  for (const Case& c : {Case{"", ""}, Case{"Zg==", "f"}, Case{"Zm8=", "fo"}, Case{"Zm9v", "foo"},
                        Case{"Zm9vYmFy", "foobar"}, Case{"+/+/", "\xfb\xff\xbf"}}) {
    auto decoded = decode_base64_strict(c.encoded);
    ASSERT_TRUE(decoded) << c.encoded;
    EXPECT_EQ(as_text(*decoded), c.decoded) << c.encoded;
  }
}

TEST(Base64, RefusesEverythingThatIsNotCanonical) {
  for (const char* text : {
           "Zg",          // padding missing
           "Zg=",         // padding short
           "Zg===",       // padding too long
           "Zm9v\nYmFy",  // line break
           "Zm9v YmFy",   // blank
           "-_-_",        // URL-safe alphabet
           "Zh==",        // non-zero trailing bits
           "Zm9=",        // non-zero trailing bits
           "Zm9vY",       // not a multiple of four
           "Zg==Zg==",    // data after padding
           // A byte above 0x7F where a letter belongs (found by fuzzing: the
           // library decoded this one).
           "aGVsbG8gd29yb\xb7Q=",
           "\xb7\xb7\xb7\xb7",
       }) {
    EXPECT_FALSE(decode_base64_strict(text)) << text;
  }
  // An embedded NUL after valid text is not the end of the input.
  EXPECT_FALSE(decode_base64_strict(std::string_view("Zm9v\0", 5)));
}

TEST(Base64, EncodesWithPadding) {
  const std::vector<std::uint8_t> bytes = {'f', 'o'};
  EXPECT_EQ(encode_base64(bytes), "Zm8=");
  EXPECT_EQ(encode_base64({}), "");
  for (int length = 0; length < 40; ++length) {
    std::vector<std::uint8_t> data(static_cast<std::size_t>(length));
    for (int i = 0; i < length; ++i)
      data[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i * 37 + 11);
    EXPECT_EQ(decode_base64_strict(encode_base64(data)), data);
  }
}

}  // namespace
}  // namespace quillon
