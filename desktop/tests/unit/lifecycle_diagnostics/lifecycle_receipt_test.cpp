/*
 * Checks the text form of the receipt without touching files: serialize_receipt() must give one
 * exact text, and parse_receipt() a value only for a JSON object with exactly the four members in
 * their right types and forms. Member order and white space are free when reading but fixed when
 * writing. The refusal cases are set against a text the parser accepts, so that the altered part
 * decides.
 */
#include "lifecycle_diagnostics/lifecycle_receipt.hpp"

#include <string>

#include <gtest/gtest.h>

namespace quillon {
namespace {

constexpr std::string_view kLaunchId = "0123456789abcdef0123456789abcdef";

// Only launch_id gets its quotes here. The other arguments go in as raw JSON, so a case can pass a
// wrong type: version 1 is a number, "1" with its own quotes a string.
std::string receipt_text(std::string_view launch_id, std::string_view clean_exit = "true",
                         std::string_view termination = "\"none\"",
                         std::string_view version = "1") {
  return "{\"version\":" + std::string(version) + ",\"launchId\":\"" + std::string(launch_id) +
         "\",\"cleanExit\":" + std::string(clean_exit) +
         ",\"webProcessTermination\":" + std::string(termination) + "}";
}

TEST(LifecycleReceipt, SerializesCompactlyInTheFixedOrderAndReadsBack) {
  const LifecycleReceipt receipt{.launch_id = std::string(kLaunchId),
                                 .clean_exit = false,
                                 .web_process_termination = WebProcessTermination::memory_limit};
  const std::string text = serialize_receipt(receipt);
  EXPECT_EQ(text, R"({"version":1,"launchId":"0123456789abcdef0123456789abcdef","cleanExit":false,)"
                  R"("webProcessTermination":"memory_limit"})");
  auto parsed = parse_receipt(text);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->launch_id, kLaunchId);
  EXPECT_FALSE(parsed->clean_exit);
  EXPECT_EQ(parsed->web_process_termination, WebProcessTermination::memory_limit);
}

// The name unknown is a stored kind like the others; a name outside this table makes the whole
// receipt invalid, as "killed" does below.
TEST(LifecycleReceipt, AcceptsEveryTerminationKindAndSurroundingWhiteSpace) {
  const std::pair<std::string_view, WebProcessTermination> kinds[] = {
      {"none", WebProcessTermination::none},
      {"crashed", WebProcessTermination::crashed},
      {"memory_limit", WebProcessTermination::memory_limit},
      {"api", WebProcessTermination::api},
      {"unknown", WebProcessTermination::unknown},
  };
  for (const auto& [name, kind] : kinds) {
    auto parsed = parse_receipt(receipt_text(kLaunchId, "true", "\"" + std::string(name) + "\""));
    ASSERT_TRUE(parsed) << name;
    EXPECT_EQ(parsed->web_process_termination, kind);
    EXPECT_TRUE(parsed->clean_exit);
  }
  // Members in another order and white space around tokens are still JSON.
  EXPECT_TRUE(parse_receipt(
      " \n{ \"cleanExit\" : false , \"webProcessTermination\":\"api\",\"launchId\":\"" +
      std::string(kLaunchId) + "\", \"version\": 1 }\r\n\t "));
}

TEST(LifecycleReceipt, RefusesAnythingButExactlyTheFourMembers) {
  const std::string valid = receipt_text(kLaunchId);
  const std::string body = valid.substr(1, valid.size() - 2);  // members without braces
  // Some cases look close to valid. 18446744073709551617 is 2^64 + 1, which cut to 64 bits would
  // be 1, the accepted version. 1.0 equals 1 but is not written as an integer. Repeated keys are
  // refused even where both values agree, so the parser cannot just keep one of them.
  const struct {
    const char* why;
    // A std::string carries its length, so a NUL can stand inside: that case passes 8 for the NUL
    // and the seven letters after it, and the parser must not stop at the NUL.
    std::string text;
  } cases[] = {
      {"extra key", "{" + body + ",\"extra\":1}"},
      {"duplicate key, same value", "{" + body + ",\"cleanExit\":true}"},
      {"duplicate key, first of two", "{\"version\":1," + body + "}"},
      {"missing key",
       R"({"version":1,"launchId":")" + std::string(kLaunchId) + R"(","cleanExit":true})"},
      {"version 2", receipt_text(kLaunchId, "true", "\"none\"", "2")},
      {"version 0", receipt_text(kLaunchId, "true", "\"none\"", "0")},
      {"version -1", receipt_text(kLaunchId, "true", "\"none\"", "-1")},
      {"version as float", receipt_text(kLaunchId, "true", "\"none\"", "1.0")},
      {"version as text", receipt_text(kLaunchId, "true", "\"none\"", "\"1\"")},
      {"version beyond 64 bits",
       receipt_text(kLaunchId, "true", "\"none\"", "18446744073709551617")},
      {"upper-case launchId", receipt_text("0123456789ABCDEF0123456789ABCDEF")},
      {"31-character launchId", receipt_text(kLaunchId.substr(1))},
      {"33-character launchId", receipt_text(std::string(kLaunchId) + "0")},
      {"hyphenated launchId", receipt_text("01234567-89ab-cdef-0123-456789abcdef")},
      {"launchId not hex", receipt_text("0123456789abcdef0123456789abcdeg")},
      {"launchId as number", R"({"version":1,"launchId":5,"cleanExit":true,)"
                             R"("webProcessTermination":"none"})"},
      {"cleanExit as text", receipt_text(kLaunchId, "\"true\"")},
      {"cleanExit null", receipt_text(kLaunchId, "null")},
      {"unknown termination", receipt_text(kLaunchId, "true", "\"killed\"")},
      {"termination in another case", receipt_text(kLaunchId, "true", "\"None\"")},
      {"nested object", receipt_text(kLaunchId, "{}")},
      {"array value", receipt_text(kLaunchId, "[true]")},
      {"trailing text", valid + "x"},
      {"trailing text after a NUL", valid + std::string("\0garbage", 8)},
      {"two objects", valid + valid},
      {"top-level array", "[" + valid + "]"},
      {"truncated", valid.substr(0, valid.size() - 1)},
      {"byte-order mark", "\xEF\xBB\xBF" + valid},
      {"empty", ""},
      {"invalid UTF-8 in a string", receipt_text(kLaunchId, "true", "\"non\xFF\"")},
  };
  // The unaltered text must parse, or the refusals below could come from something all the texts
  // share.
  ASSERT_TRUE(parse_receipt(valid));
  for (const auto& item : cases) {
    EXPECT_FALSE(parse_receipt(item.text)) << item.why << ": " << item.text;
  }
}

}  // namespace
}  // namespace quillon
