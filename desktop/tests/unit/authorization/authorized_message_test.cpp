#include "authorization/authorized_message.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "authorization/operation_digest.hpp"

namespace quillon::authorization {
namespace {

using nlohmann::json;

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
  const char* const same_operation[] = {
      R"({"type":"command","command":"ls","timeout":5})",
      R"({ "timeout" : 5 , "command" : "ls" , "type" : "command" })",
      R"({"authorizationId":"00","type":"command","command":"ls","timeout":5})",
      R"({"type":"command","operationChannel":null,"command":"ls","timeout":5})",
  };
  const auto expected = operation_digest(*authorized_message_from(json::parse(same_operation[0])));
  ASSERT_TRUE(expected.has_value());
  EXPECT_EQ(expected->size(), 64u);
  for (const char* text : same_operation) {
    EXPECT_EQ(operation_digest(*authorized_message_from(json::parse(text))).value(), *expected)
        << text;
  }
  // Anything that changes the operation changes the digest.
  for (const char* text : {R"({"type":"command","command":"ls ","timeout":5})",
                           R"({"type":"command","command":"ls","timeout":5.0})",
                           R"({"type":"command","command":"ls","timeout":[5]})"}) {
    EXPECT_NE(operation_digest(*authorized_message_from(json::parse(text))).value(), *expected)
        << text;
  }
}

}  // namespace
}  // namespace quillon::authorization
