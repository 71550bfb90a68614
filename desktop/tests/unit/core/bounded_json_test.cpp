#include "core/bounded_json.hpp"

#include <gtest/gtest.h>

namespace quillon {
namespace {

std::string nested(std::size_t depth, std::string_view inner = "1") {
  return std::string(depth, '[') + std::string(inner) + std::string(depth, ']');
}

TEST(BoundedJson, ParsesUpToTheDepthAndRefusesDeeperWithTheTopLevelKey) {
  EXPECT_EQ(parse_bounded_json(nested(4), 4).value(), nlohmann::json::parse(nested(4)));
  const auto too_deep = parse_bounded_json(nested(5), 4);
  ASSERT_FALSE(too_deep);
  EXPECT_EQ(too_deep.error().key, "");
  EXPECT_EQ(too_deep.error().reason, "nested more than 4 levels deep");

  const std::string object = R"({"a":1,"message":)" + nested(3) + "}";
  EXPECT_TRUE(parse_bounded_json(object, 4));
  const auto in_member = parse_bounded_json(object, 3);
  ASSERT_FALSE(in_member);
  EXPECT_EQ(in_member.error().key, "message");
}

// A million levels would overflow the stack of any recursive parser, copy
// or destructor; the refusal comes after the limit, whatever follows.
TEST(BoundedJson, AMillionLevelsAreRefusedWithoutRecursion) {
  const std::string deep = R"({"args":)" + nested(1'000'000) + "}";
  const auto refused = parse_bounded_json(deep, 128);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().key, "args");
  // Unbalanced too: the parse stops at the limit, not at the end.
  EXPECT_FALSE(parse_bounded_json(std::string(1'000'000, '['), 128));
}

TEST(BoundedJson, RefusesTrailingDataIncludingAfterANul) {
  EXPECT_TRUE(parse_bounded_json(R"({"a":1})", 8));
  for (std::string_view text : {std::string_view("{\"a\":1}\0garbage", 15),
                                std::string_view("{\"a\":1} 2"), std::string_view("{\"a\":1")}) {
    EXPECT_FALSE(parse_bounded_json(text, 8)) << text;
  }
  const auto broken = parse_bounded_json(R"({"a":1,"b":[tru]})", 8);
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().key, "b");
  EXPECT_NE(broken.error().reason.find("syntax error"), std::string::npos) << broken.error().reason;
}

TEST(BoundedJson, LoneSurrogateEscapesBecomeTheReplacementCharacter) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {R"("a\ud800b")", R"("a\ufffdb")"},
      {R"("\udc00")", R"("\ufffd")"},
      {R"("\uD83D\uDE00")", R"("\uD83D\uDE00")"},  // a pair stays
      {R"("\ud83d\ud83d\ude00")", R"("\ufffd\ud83d\ude00")"},
      {R"("\ud800")", R"("\ufffd")"},
      {R"("\\ud800")", R"("\\ud800")"},    // an escaped backslash, then text
      {R"("\\\ud800")", R"("\\\ufffd")"},  // an escaped backslash, then an escape
      {R"("\\\\ud800")", R"("\\\\ud800")"},
      {R"("\u12")", R"("\u12")"},  // malformed: left for the parser to refuse
      {R"("\n\ud800\t")", R"("\n\ufffd\t")"},
      {"", ""},
      {"\\", "\\"},
  };
  for (const auto& c : cases) {
    std::string text = c.in;
    replace_lone_surrogate_escapes(text);
    EXPECT_EQ(text, c.out) << c.in;
  }
  std::string request = R"({"text":"a\ud800b"})";
  replace_lone_surrogate_escapes(request);
  EXPECT_EQ(parse_bounded_json(request, 4).value()["text"],
            "a\xEF\xBF\xBD"
            "b");
}

}  // namespace
}  // namespace quillon
