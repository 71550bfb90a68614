// prepare(stdin, stdinEncoding): a table of inputs and the prepared
// result (no input, the bytes, or the error text).

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "command_stdin/prepare_stdin.hpp"
#include "core/encoding.hpp"

namespace quillon::command_stdin {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kMiB = 1048576;

Bytes bytes_of(std::string_view text) {
  return Bytes(text.begin(), text.end());
}

std::string base64_of_size(std::size_t decoded_size) {
  Bytes data(decoded_size);
  for (std::size_t i = 0; i < data.size(); ++i) {
    data[i] = static_cast<std::uint8_t>(i * 131 + 7);
  }
  return encode_base64(data);
}

struct PrepareCase {
  std::string name;
  std::optional<std::string> stdin_text;
  std::optional<std::string> stdin_encoding;
  // Exactly one of these describes the expected result.
  std::optional<Bytes> bytes;
  std::optional<std::string> error;
  bool no_input = false;
};

PrepareCase no_input(std::string name, std::optional<std::string> text,
                     std::optional<std::string> encoding) {
  return {std::move(name), std::move(text), std::move(encoding), std::nullopt, std::nullopt, true};
}
PrepareCase gives(std::string name, std::optional<std::string> text,
                  std::optional<std::string> encoding, Bytes bytes) {
  return {std::move(name), std::move(text), std::move(encoding), std::move(bytes), std::nullopt};
}
PrepareCase refuses(std::string name, std::optional<std::string> text,
                    std::optional<std::string> encoding, std::string_view error) {
  return {std::move(name), std::move(text), std::move(encoding), std::nullopt, std::string(error)};
}

std::vector<PrepareCase> cases() {
  const std::string over_text_limit(kTextLimit + 1, 'a');
  return {
      // No stdin: the encoding is not looked at.
      no_input("NoStdinNoEncoding", std::nullopt, std::nullopt),
      no_input("NoStdinUnknownEncoding", std::nullopt, "latin1"),
      no_input("NoStdinBase64", std::nullopt, "base64"),

      // utf8, explicit or by default.
      gives("EmptyTextDefaultEncoding", "", std::nullopt, {}),
      gives("EmptyTextUtf8", "", "utf8", {}),
      gives("TextDefaultEncoding", "hello\n", std::nullopt, bytes_of("hello\n")),
      gives("TextUtf8Unchanged", "h\xC3\xA9llo \xE2\x82\xAC\n", "utf8",
            bytes_of("h\xC3\xA9llo \xE2\x82\xAC\n")),
      gives("Utf8IsNotDecodedAsBase64", "aGVsbG8=", "utf8", bytes_of("aGVsbG8=")),

      // base64.
      gives("EmptyTextBase64", "", "base64", {}),
      gives("Base64", "aGVsbG8=", "base64", bytes_of("hello")),
      gives("Base64TwoPads", "aGk=", "base64", bytes_of("hi")),
      gives("Base64Binary", "AAEC/w==", "base64", Bytes{0x00, 0x01, 0x02, 0xFF}),
      gives("Base64PlusAndSlash", "+/+/", "base64", Bytes{0xFB, 0xFF, 0xBF}),
      refuses("Base64WithoutFinalPadding", "aGVsbG8", "base64", kInvalidEncoding),
      refuses("Base64WithLineBreak", "aGVs\nbG8=", "base64", kInvalidEncoding),
      refuses("Base64WithCarriageReturnLineFeed", "aGVsbG8=\r\n", "base64", kInvalidEncoding),
      refuses("Base64WithSpace", "aGVs bG8=", "base64", kInvalidEncoding),
      refuses("Base64UrlSafeAlphabet", "-_-_", "base64", kInvalidEncoding),
      refuses("Base64NonZeroTrailingBits", "aGVsbG9=", "base64", kInvalidEncoding),
      refuses("Base64ExtraPadding", "aGVsbG8==", "base64", kInvalidEncoding),
      refuses("Base64OnlyPadding", "====", "base64", kInvalidEncoding),
      refuses("Base64PaddingInTheMiddle", "aGk=aGk=", "base64", kInvalidEncoding),
      refuses("Base64NotAMultipleOfFour", "aGVsb", "base64", kInvalidEncoding),

      // Encodings are compared exactly.
      refuses("EncodingUpperCase", "hello", "UTF8", kInvalidEncoding),
      refuses("EncodingWithDash", "hello", "utf-8", kInvalidEncoding),
      refuses("EncodingBase64UpperCase", "aGVsbG8=", "BASE64", kInvalidEncoding),
      refuses("EncodingEmpty", "hello", "", kInvalidEncoding),
      refuses("EncodingUnknown", "hello", "latin1", kInvalidEncoding),
      refuses("EncodingOnEmptyText", "", "binary", kInvalidEncoding),

      // Limits: the text limit first, then the encoding, then the data limit.
      gives("Utf8AtDataLimit", std::string(kDataLimit, 'x'), "utf8", Bytes(kDataLimit, 'x')),
      refuses("Utf8OverDataLimit", std::string(kDataLimit + 1, 'x'), "utf8", kExceedsLimit),
      refuses("Utf8AtTextLimitFailsDataLimit", std::string(kTextLimit, 'x'), "utf8", kExceedsLimit),
      refuses("DefaultEncodingOverDataLimit", std::string(kDataLimit + 1, 'x'), std::nullopt,
              kExceedsLimit),
      refuses("OverTextLimitUtf8", over_text_limit, "utf8", kExceedsLimit),
      refuses("OverTextLimitBeforeUnknownEncoding", over_text_limit, "utf-8", kExceedsLimit),
      refuses("OverTextLimitBeforeInvalidBase64", over_text_limit, "base64", kExceedsLimit),
      refuses("OverTextLimitValidBase64", base64_of_size(kTextLimit / 4 * 3 + 3), "base64",
              kExceedsLimit),
      refuses("Base64AtTextLimitOverDataLimit", base64_of_size(kTextLimit / 4 * 3), "base64",
              kExceedsLimit),
      refuses("Base64OneByteOverDataLimit", base64_of_size(kDataLimit + 1), "base64",
              kExceedsLimit),
      refuses("InvalidBase64UnderTextLimitIsAnEncodingError", base64_of_size(kDataLimit + 3) + "\n",
              "base64", kInvalidEncoding),
  };
}

class PrepareTable : public ::testing::TestWithParam<PrepareCase> {};

TEST_P(PrepareTable, GivesTheExpectedResult) {
  const PrepareCase& c = GetParam();
  std::optional<std::string_view> text;
  std::optional<std::string_view> encoding;
  if (c.stdin_text)
    text = *c.stdin_text;
  if (c.stdin_encoding)
    encoding = *c.stdin_encoding;

  const Result<PreparedStdin> result = prepare(text, encoding);
  if (c.error) {
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), *c.error);
    return;
  }
  ASSERT_TRUE(result.has_value()) << result.error();
  if (c.no_input) {
    EXPECT_FALSE(result->has_value());
    return;
  }
  ASSERT_TRUE(result->has_value());
  EXPECT_EQ(result->value().size(), c.bytes->size());
  EXPECT_TRUE(result->value() == *c.bytes);
}

INSTANTIATE_TEST_SUITE_P(Inputs, PrepareTable, ::testing::ValuesIn(cases()),
                         [](const auto& test_case) { return test_case.param.name; });

// The largest base64 input that decodes within the data limit: exactly
// 1048576 bytes, as a text well inside the text limit.
TEST(Prepare, Base64DecodingToExactlyTheDataLimitIsAccepted) {
  const std::string text = base64_of_size(kDataLimit);
  ASSERT_LE(text.size(), kTextLimit);
  const Result<PreparedStdin> result = prepare(text, "base64");
  ASSERT_TRUE(result.has_value()) << result.error();
  ASSERT_TRUE(result->has_value());
  EXPECT_EQ(result->value().size(), kDataLimit);
  EXPECT_EQ(result->value()[1], static_cast<std::uint8_t>(131 + 7));
}

TEST(Prepare, ErrorTextsAreTheFixedOnes) {
  EXPECT_EQ(kExceedsLimit, "Command stdin exceeds limit");
  EXPECT_EQ(kInvalidEncoding, "Invalid command stdin encoding");
  EXPECT_EQ(kTextLimit, 2097152u);
  EXPECT_EQ(kDataLimit, 1048576u);
}

}  // namespace
}  // namespace quillon::command_stdin
