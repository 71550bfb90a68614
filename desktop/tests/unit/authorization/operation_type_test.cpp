#include "authorization/operation_type.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace quillon::authorization {
namespace {

using nlohmann::json;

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
    ASSERT_EQ(type.has_value(), c.accepted) << c.message;
    EXPECT_EQ(c.accepted ? *type : type.error(), c.expected) << c.message;
  }
}

}  // namespace
}  // namespace quillon::authorization
