/*
 * Builds JSON messages in place, passes them to the decode_pty functions and checks the result,
 * which holds either the decoded message or an error text. The tests settle which values the
 * 16-bit fields take, which fields of a create message may be left out, and the exact error texts
 * for create, input and kill. They share no state, so their order does not matter.
 */
#include <gtest/gtest.h>

#include "terminal/authorized_pty_messages.hpp"

namespace quillon {
namespace {

using nlohmann::json;

// The bounds of the unsigned 16-bit fields, for create (optional) and
// resize (required) alike.
TEST(AuthorizedPtyMessages, SixteenBitFieldsTakeZeroTo65535Only) {
  // Each value is used for both cols and rows. The rejected ones include numbers that a plain cast
  // would turn into valid sizes: 65536 would wrap to 0 and -1 to 65535. 80.0 is rejected although
  // it is whole, because the JSON library stores it as a floating-point number.
  struct Case {
    json value;
    bool accepted;
  };
  const Case cases[] = {
      {json(0), true},        {json(65535), true},
      {json(65536), false},   {json(-1), false},
      {json(1.5), false},     {json(80.0), false},
      {json("80"), false},    {json(false), false},
      {json::array(), false}, {json(std::uint64_t{1} << 63), false},
  };
  for (const Case& c : cases) {
    // The other fields are valid, so only the sizes can cause a rejection. The accepted cases also
    // show that an empty command is allowed.
    auto create = decode_pty_create(
        {{"sessionId", "s"}, {"command", ""}, {"cols", c.value}, {"rows", c.value}});
    auto resize = decode_pty_resize({{"sessionId", "s"}, {"cols", c.value}, {"rows", c.value}});
    EXPECT_EQ(create.has_value(), c.accepted) << c.value;
    EXPECT_EQ(resize.has_value(), c.accepted) << c.value;
    if (c.accepted) {
      EXPECT_EQ(create->cols, c.value.get<std::uint16_t>());
      EXPECT_EQ(resize->rows, c.value.get<std::uint16_t>());
    }
  }
}

// An absent field and a null one both leave the optional empty. The second message also has a
// "type" field, which does not stop it from being decoded.
TEST(AuthorizedPtyMessages, CreateOptionalFieldsMayBeAbsentOrNull) {
  auto bare = decode_pty_create({{"sessionId", "s"}, {"command", "ls"}});
  ASSERT_TRUE(bare);
  EXPECT_FALSE(bare->cols);
  EXPECT_FALSE(bare->rows);
  EXPECT_FALSE(bare->cwd);
  EXPECT_FALSE(bare->env);

  auto nulls = decode_pty_create({{"sessionId", "s"},
                                  {"command", "ls"},
                                  {"cols", nullptr},
                                  {"rows", nullptr},
                                  {"cwd", nullptr},
                                  {"env", nullptr},
                                  {"type", "pty_create"}});
  ASSERT_TRUE(nulls);
  EXPECT_FALSE(nulls->cols);

  auto full = decode_pty_create(
      {{"sessionId", "s"}, {"command", "ls"}, {"cwd", "/tmp"}, {"env", {{"A", "1"}, {"B", ""}}}});
  ASSERT_TRUE(full);
  EXPECT_EQ(full->cwd, "/tmp");
  // B has to stay in the map with an empty value rather than be dropped.
  EXPECT_EQ(full->env, (std::map<std::string, std::string>{{"A", "1"}, {"B", ""}}));
}

// A wrong type in an optional field fails the whole message; it is not treated as absent.
TEST(AuthorizedPtyMessages, WrongTypesAndMissingFieldsAreInvalid) {
  EXPECT_EQ(decode_pty_create({{"sessionId", "s"}, {"command", "ls"}, {"cwd", 1}}).error(),
            "Invalid authorized PTY");
  EXPECT_EQ(decode_pty_create({{"sessionId", "s"}, {"command", "ls"}, {"env", "A=1"}}).error(),
            "Invalid authorized PTY");
  // Keys are case-sensitive: "SessionId" leaves the required sessionId missing.
  EXPECT_EQ(decode_pty_create({{"SessionId", "s"}, {"command", "ls"}}).error(),
            "Invalid authorized PTY");
  // Null is accepted for the optional fields of create, but not for the required data.
  EXPECT_EQ(decode_pty_input({{"sessionId", "s"}, {"data", nullptr}}).error(),
            "Invalid authorized PTY input");
  EXPECT_EQ(decode_pty_kill(json::array()).error(), "Invalid authorized PTY kill");
  // A control byte and a two-byte character come through unchanged, and the unknown field "x" is
  // ignored.
  auto input = decode_pty_input({{"sessionId", "s"}, {"data", "\x03\xc3\xa9"}, {"x", 1}});
  ASSERT_TRUE(input);
  EXPECT_EQ(input->data, "\x03\xc3\xa9");
}

}  // namespace
}  // namespace quillon
