/*
 * Feeds raw message texts to decode_bridge_message and checks which are decoded, which are dropped
 * and which come back marked as refused. A text holds a document id, an origin and a JSON header,
 * one per line, with the arguments after a further newline. A bad id, origin or header drops the
 * whole message, while bad arguments still yield the call id and command, so that the call can be
 * answered with an error.
 */
#include "shell/bridge_message.hpp"

#include <gtest/gtest.h>

namespace quillon {
namespace {

const std::string kDocument = "0123456789abcdef0123456789abcdef";
const std::string kOrigin = "http://localhost:3000";

// Leaving out args also leaves out the newline before them, which is different from passing empty
// arguments.
std::string message(std::string_view header, std::optional<std::string_view> args = {}) {
  std::string text = kDocument + "\n" + kOrigin + "\n" + std::string(header);
  if (args) {
    text += '\n';
    text += *args;
  }
  return text;
}

TEST(BridgeMessage, DecodesEachKind) {
  auto hello = decode_bridge_message(message(R"({"kind":"hello"})"));
  ASSERT_TRUE(hello);
  EXPECT_EQ(hello->kind, BridgeMessage::Kind::hello);
  EXPECT_EQ(hello->document, kDocument);
  EXPECT_EQ(hello->origin, kOrigin);

  // 4294967295 is the largest 32-bit value, so this channel id must decode without being cut or
  // turned negative; one more is refused in the next test.
  auto open = decode_bridge_message(message(R"({"kind":"open","channel":4294967295})"));
  ASSERT_TRUE(open);
  EXPECT_EQ(open->kind, BridgeMessage::Kind::open_channel);
  EXPECT_EQ(open->channel, 4294967295u);
  auto close = decode_bridge_message(message(R"({"kind":"close","channel":7})"));
  ASSERT_TRUE(close);
  EXPECT_EQ(close->kind, BridgeMessage::Kind::close_channel);

  // In a raw string the \n is a backslash and a letter, not a line break, so it reaches the JSON
  // parser as an escape.
  auto invoke = decode_bridge_message(
      message(R"({"kind":"invoke","id":9,"command":"get_x"})", R"({"a":[1,{"b":"\n"}]})"));
  ASSERT_TRUE(invoke);
  EXPECT_EQ(invoke->kind, BridgeMessage::Kind::invoke);
  EXPECT_EQ(invoke->call_id, 9u);
  EXPECT_EQ(invoke->command, "get_x");
  EXPECT_EQ(invoke->args, nlohmann::json::parse(R"({"a":[1,{"b":"\n"}]})"));
  EXPECT_FALSE(invoke->args_refused);

  // No arguments, or arguments that are no object, decode as none.
  auto bare = decode_bridge_message(message(R"({"kind":"invoke","id":1,"command":"x"})"));
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->args, nlohmann::json::object());
  auto array = decode_bridge_message(message(R"({"kind":"invoke","id":1,"command":"x"})", "[1]"));
  ASSERT_TRUE(array);
  EXPECT_EQ(array->args, nlohmann::json::object());
}

TEST(BridgeMessage, DropsWhatCannotBeAnswered) {
  const std::string header = R"({"kind":"invoke","id":1,"command":"x"})";
  // Each text breaks one rule: an id of 31 characters or in capitals, an empty origin or one with
  // a space, a missing or mistyped field, an unknown kind. The last one is padded with spaces,
  // which JSON allows, so it is the header's size limit that must reject it.
  const std::string cases[] = {
      "",
      header,
      std::string(31, 'a') + "\n" + kOrigin + "\n" + header,
      std::string(32, 'A') + "\n" + kOrigin + "\n" + header,
      kDocument + "\n\n" + header,
      kDocument + "\nhttp://local host\n" + header,
      kDocument + "\n" + kOrigin + "\n" + "not json",
      message(R"({"kind":"invoke","id":-1,"command":"x"})"),
      message(R"({"kind":"invoke","id":1})"),
      message(R"({"kind":"invoke","command":"x"})"),
      message(R"({"kind":"call","id":1,"command":"x"})"),
      message(R"({"kind":"close","channel":4294967296})"),
      message(R"({"kind":"open"})"),
      message(R"({"kind":"invoke","id":1,"command":[["x"]]})"),
      message(R"({"id":1,"command":"x"})"),
      message("[]"),
      message(std::string(kMaxBridgeHeaderBytes + 1, ' ') + header),
  };
  for (const auto& text : cases)
    EXPECT_FALSE(decode_bridge_message(text)) << text.substr(0, 200);
}

TEST(BridgeMessage, ArgumentsThatDoNotDecodeAreRefusedWithTheirKey) {
  const std::string header = R"({"kind":"invoke","id":3,"command":"run"})";
  // The key names the top-level argument that failed, such as "b" for {"a":1,"b":nope}; when the
  // fault lies outside a single value, it is "args". A lone "!" is reported with the same reason
  // as oversized arguments. The last row passes its length of 9 because the text contains a zero
  // byte, at which a plain C string would end.
  const struct {
    std::string args;
    std::string key;
    std::string reason_start;
  } cases[] = {
      {R"({"message":)" + std::string(1'000'000, '[') + std::string(1'000'000, ']') + "}",
       "message", "nested more than 128 levels deep"},
      {std::string(1'000'000, '['), "args", "nested more than 128 levels deep"},
      {"!", "args", "request larger than 33554432 bytes"},
      {R"({"a":)" + std::string(kMaxBridgeArgumentBytes, '1') + "}", "args",
       "request larger than 33554432 bytes"},
      {R"({"a":1,"b":nope})", "b", "syntax error"},
      {std::string("{\"a\":1}\0x", 9), "args", "syntax error"},
  };
  for (const auto& c : cases) {
    auto decoded = decode_bridge_message(message(header, c.args));
    ASSERT_TRUE(decoded) << c.args.substr(0, 100);
    EXPECT_EQ(decoded->call_id, 3u);
    EXPECT_EQ(decoded->command, "run");
    ASSERT_TRUE(decoded->args_refused) << c.args.substr(0, 100);
    EXPECT_EQ(decoded->args_refused->key, c.key);
    EXPECT_NE(decoded->args_refused->reason.find(c.reason_start), std::string::npos)
        << decoded->args_refused->reason;
  }
  // 128 levels are within the limit.
  auto deepest = decode_bridge_message(
      message(header, R"({"m":)" + std::string(127, '[') + std::string(127, ']') + "}"));
  // The object itself is one level and the 127 arrays inside it make 128.
  ASSERT_TRUE(deepest);
  EXPECT_FALSE(deepest->args_refused);
}

TEST(BridgeMessage, LoneSurrogatesAreAnsweredAsReplacementCharacters) {
  auto decoded = decode_bridge_message(
      message(R"({"kind":"invoke","id":1,"command":"x\udc00"})", R"({"t":"a\ud800b"})"));
  ASSERT_TRUE(decoded);
  // EF BF BD is U+FFFD in UTF-8; the header and the arguments get the same replacement.
  EXPECT_EQ(decoded->command, "x\xEF\xBF\xBD");
  // The literal is split because b is a hex digit and would otherwise be read as part of the \xBD
  // escape.
  EXPECT_EQ(decoded->args["t"],
            "a\xEF\xBF\xBD"
            "b");
}

}  // namespace
}  // namespace quillon
