/*
 * Checks that channel references are parsed strictly and written in the same form.
 */
#include "shell/output_channel.hpp"

#include <gtest/gtest.h>

namespace quillon {
namespace {

TEST(ChannelReference, AcceptsOnlyThePrefixAndA32BitDecimalId) {
  EXPECT_EQ(parse_channel_reference("__QUILLON_CHANNEL__:0"), 0u);
  EXPECT_EQ(parse_channel_reference("__QUILLON_CHANNEL__:42"), 42u);
  EXPECT_EQ(parse_channel_reference("__QUILLON_CHANNEL__:4294967295"), 4294967295u);
  // 4294967296 is one past the 32-bit range. The sign, trailing space and 0x forms are ones a
  // lenient number parser might accept, and the prefix is case-sensitive.
  for (const char* text :
       {"", "__QUILLON_CHANNEL__:", "__QUILLON_CHANNEL__:4294967296", "__QUILLON_CHANNEL__:-1",
        "__QUILLON_CHANNEL__:+1", "__QUILLON_CHANNEL__:1 ", "__QUILLON_CHANNEL__:0x10",
        "__quillon_channel__:1", "42", "__QUILLON_CHANNEL__:99999999999"}) {
    EXPECT_FALSE(parse_channel_reference(text)) << text;
  }
  EXPECT_EQ(channel_reference(7), "__QUILLON_CHANNEL__:7");
}

}  // namespace
}  // namespace quillon
