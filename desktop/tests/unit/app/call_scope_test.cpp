/*
 * Pins down which commands the permission sets grant and which page URLs may make calls at all.
 * The expected counts are exact, so adding or moving a command means changing them here too.
 */
#include "app/permissions.hpp"

#include <set>

#include <gtest/gtest.h>

namespace quillon {
namespace {

TEST(Permissions, ThreeSetsWithTheirCommands) {
  auto sets = permission_sets();
  ASSERT_EQ(sets.size(), 3u);
  EXPECT_EQ(sets[0].name, "allow-agent-input-notifications");
  EXPECT_EQ(sets[0].commands.size(), 2u);
  EXPECT_EQ(sets[1].name, "allow-desktop-command-bridge");
  EXPECT_EQ(sets[1].commands.size(), 24u);
  EXPECT_EQ(sets[2].name, "allow-keep-awake-setting");
  EXPECT_EQ(sets[2].commands.size(), 2u);
  // The std::set drops duplicates, so 2 + 24 + 2 = 28 holds only when no command appears in two
  // sets.
  std::set<std::string_view> all;
  for (const auto& set : sets)
    all.insert(set.commands.begin(), set.commands.end());
  EXPECT_EQ(all.size(), 28u) << "every command is in exactly one set";
  EXPECT_TRUE(is_command_permitted("execute_pty_kill"));
  // Names must match in full and in case: neither a prefix of a permitted name nor its upper-case
  // form passes.
  EXPECT_FALSE(is_command_permitted("execute_pty"));
  EXPECT_FALSE(is_command_permitted("EXECUTE_PTY_KILL"));
}

TEST(CallScope, UrlsOfTheThreeAllowedKinds) {
  EXPECT_TRUE(is_in_call_scope("app://localhost/index.html"));
  // The host is compared without regard to case, and the port may vary.
  EXPECT_TRUE(is_in_call_scope("http://LOCALHOST:1/"));
  EXPECT_FALSE(is_in_call_scope("not a url"));
  EXPECT_FALSE(is_in_call_scope("file:///etc/passwd"));
  EXPECT_FALSE(is_in_call_scope("about:blank"));
  // Starting with "localhost" is not enough; the whole host must match.
  EXPECT_FALSE(is_in_call_scope("http://localhost.evil.example/"));
  // Hash routes and characters the web view reports unescaped keep a page
  // in scope.
  for (const char* url :
       {"http://localhost:3000/p#frag", "http://localhost:3000/#/t/1#2",
        "http://localhost:3000/chat?filter=a|b", "http://localhost:9/a|b.html?x={1}&y=[2]^3#c[d]|e",
        "http://localhost:9/a b#c d", "https://quillon.app/#/chat"}) {
    EXPECT_TRUE(is_in_call_scope(url)) << url;
  }
  // Origins as documents report them.
  EXPECT_TRUE(is_in_call_scope("http://localhost:3000"));
  EXPECT_TRUE(is_in_call_scope("app://localhost"));
  // The loopback address does not stand in for the name localhost.
  EXPECT_FALSE(is_in_call_scope("http://127.0.0.1:3000"));
  // Browsers report "null" for documents with an opaque origin.
  EXPECT_FALSE(is_in_call_scope("null"));
  EXPECT_FALSE(is_in_call_scope(""));
}

}  // namespace
}  // namespace quillon
