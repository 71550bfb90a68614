/*
 * Checks how a page message becomes a digest that identifies its operation: the authorization
 * members are removed, the rest is written as canonical JSON, and that text is hashed with
 * SHA-256. Since each step feeds the next, messages that differ just in spelling must meet in one
 * digest, and a changed operation must not. The operation type is checked separately, against the
 * list of types that each kind of call allows.
 */
#include "authorization/authorized_message.hpp"

#include <fstream>
#include <set>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "authorization/canonical_json.hpp"

namespace quillon::authorization {
namespace {

using nlohmann::json;

// The two names are removed at the top level whatever they hold. Inside nested they are ordinary
// data of the operation, and dropping them there would let two different operations share a
// digest.
TEST(AuthorizedMessage, RemovesOnlyTheTopLevelAuthorizationMembers) {
  const auto authorized = authorized_message_from(json::parse(R"({
    "type": "file_read", "path": "a.txt",
    "authorizationId": "ab", "operationChannel": "__QUILLON_CHANNEL__:3",
    "nested": {"authorizationId": 1, "operationChannel": 2}})"));
  ASSERT_TRUE(authorized.has_value());
  EXPECT_EQ(*authorized, json::parse(R"({"type": "file_read", "path": "a.txt",
    "nested": {"authorizationId": 1, "operationChannel": 2}})"));
}

TEST(AuthorizedMessage, RefusesEveryMessageThatIsNoObject) {
  for (const char* text : {"[]", R"(["type"])", R"("command")", "1", "null", "true"}) {
    const auto authorized = authorized_message_from(json::parse(text));
    ASSERT_FALSE(authorized.has_value()) << text;
    EXPECT_EQ(authorized.error(), "Invalid Desktop operation");
  }
}

TEST(AuthorizedMessage, DigestIgnoresOrderWhitespaceAndAuthorizationMembers) {
  // The second text changes order and spacing, the third and fourth add an authorization member. A
  // null operationChannel is removed like one with a value.
  const char* const same_operation[] = {
      R"({"type":"command","command":"ls","timeout":5})",
      R"({ "timeout" : 5 , "command" : "ls" , "type" : "command" })",
      R"({"authorizationId":"00","type":"command","command":"ls","timeout":5})",
      R"({"type":"command","operationChannel":null,"command":"ls","timeout":5})",
  };
  const auto expected = operation_digest(*authorized_message_from(json::parse(same_operation[0])));
  ASSERT_TRUE(expected.has_value());
  // SHA-256 yields 32 bytes, written as two hex digits each.
  EXPECT_EQ(expected->size(), 64u);
  for (const char* text : same_operation) {
    EXPECT_EQ(operation_digest(*authorized_message_from(json::parse(text))).value(), *expected)
        << text;
  }
  // Anything that changes the operation changes the digest.
  for (const char* text : {R"({"type":"command","command":"ls ","timeout":5})",
                           R"({"type":"command","command":"ls","timeout":5.0})",
                           R"({"type":"command","command":"ls","timeout":[5]})"}) {
    // The three changes are a trailing space in the command, 5.0 in place of 5 and an array around
    // the number. The canonical form writes 5 and 5.0 differently, so the kind of number is part
    // of the operation.
    EXPECT_NE(operation_digest(*authorized_message_from(json::parse(text))).value(), *expected)
        << text;
  }
}

// The shared digest vectors, which the server side checks as well, so both
// sides hash every operation in them to the same digest.
nlohmann::json load_vectors() {
  std::ifstream file(QUILLON_FIXTURES_DIR "/operation_digest_vectors.json");
  // A missing or malformed file makes parse throw, which fails the test instead of leaving it with
  // no vectors.
  return nlohmann::json::parse(file);
}

TEST(DigestVectors, EveryVectorHasItsCanonicalFormAndDigest) {
  const nlohmann::json vectors = load_vectors();
  ASSERT_TRUE(vectors.is_array());
  // The loop below would pass on an empty or shortened list without checking much, so a minimum is
  // required first.
  ASSERT_GE(vectors.size(), 20u);
  std::set<std::string> names;
  for (const auto& vector : vectors) {
    const std::string name = vector.at("name");
    SCOPED_TRACE(name);
    EXPECT_TRUE(names.insert(name).second) << "duplicate vector name";
    const std::string canonical = vector.at("canonical");
    const std::string digest = vector.at("digest");

    // The canonical text is the SHA-256 input, independently of the writer.
    EXPECT_EQ(sha256_hex(canonical).value(), digest);

    // The operation is stored as a string and parsed here, so its original spelling goes through
    // the reader as well.
    auto authorized =
        authorized_message_from(nlohmann::json::parse(vector.at("operation").get<std::string>()));
    ASSERT_TRUE(authorized.has_value());
    // Comparing the text before the digest shows whether a failure lies in the writer or in the
    // hashing.
    EXPECT_EQ(write_canonical_json(*authorized).value(), canonical);
    EXPECT_EQ(operation_digest(*authorized).value(), digest);
  }
}

TEST(DigestVectors, Sha256MatchesKnownAnswers) {
  EXPECT_EQ(sha256_hex("").value(),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc").value(),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// An exact match is needed, so "Command" and "command " fail, as does a valid type from another
// list. The error texts separate two cases: a string that is not in the list, even an empty one,
// is not allowed, while an absent or non-string type counts as missing. A message that is no
// object counts as missing too.
TEST(OperationType, AcceptsOnlyExactAllowedTypes) {
  const struct {
    const char* message;
    std::span<const std::string_view> allowed;
    const char* expected;  // the type, or the error text
    bool accepted;
  } cases[] = {
      {R"({"type":"command"})", kStreamCommandTypes, "command", true},
      {R"({"type":"pty_resize","cols":80})", kPtyResizeTypes, "pty_resize", true},
      {R"({"type":"file_list"})", kFileRequestTypes, "file_list", true},
      {R"({"type":"file_stat"})", kFileRequestTypes, "file_stat", true},
      {R"({"type":"Command"})", kStreamCommandTypes, "Desktop operation type is not allowed here",
       false},
      {R"({"type":"command "})", kStreamCommandTypes, "Desktop operation type is not allowed here",
       false},
      {R"({"type":"pty_create"})", kPtyInputTypes, "Desktop operation type is not allowed here",
       false},
      {R"({"type":"command"})", kFileRequestTypes, "Desktop operation type is not allowed here",
       false},
      {R"({"type":""})", kPtyKillTypes, "Desktop operation type is not allowed here", false},
      {R"({})", kStreamCommandTypes, "Desktop operation type is missing", false},
      {R"({"type":null})", kStreamCommandTypes, "Desktop operation type is missing", false},
      {R"({"type":1})", kPtyCreateTypes, "Desktop operation type is missing", false},
      {R"({"type":["command"]})", kStreamCommandTypes, "Desktop operation type is missing", false},
      {R"(["command"])", kStreamCommandTypes, "Desktop operation type is missing", false},
  };
  for (const auto& c : cases) {
    const auto type = require_operation_type(json::parse(c.message), c.allowed);
    // This has to stop the test on a mismatch, because the next line reads either the value or the
    // error depending on what was expected.
    ASSERT_EQ(type.has_value(), c.accepted) << c.message;
    EXPECT_EQ(c.accepted ? *type : type.error(), c.expected) << c.message;
  }
}

}  // namespace
}  // namespace quillon::authorization
