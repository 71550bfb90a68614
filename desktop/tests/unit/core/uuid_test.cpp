/*
 * Checks random creation, the text forms and the parser of Uuid. Parsing takes several spellings
 * of one value, and simple() brings them all back to the same 32 lower-case digits.
 */
#include "core/uuid.hpp"

#include <set>

#include <gtest/gtest.h>

namespace quillon {
namespace {

TEST(Uuid, NewV4IsRandomVersion4WithTheStandardVariant) {
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    Uuid id = Uuid::new_v4();
    EXPECT_EQ(id.version(), 4);
    // The top two bits of byte 8 hold the variant, and binary 10 is the standard one; the other
    // six bits are free.
    EXPECT_EQ(id.bytes()[8] & 0xc0, 0x80);
    seen.insert(id.simple());
  }
  EXPECT_EQ(seen.size(), 64u);
}

TEST(Uuid, FormsRoundTrip) {
  Uuid id = Uuid::new_v4();
  EXPECT_EQ(id.simple().size(), 32u);
  EXPECT_EQ(id.hyphenated().size(), 36u);
  EXPECT_EQ(Uuid::parse(id.simple()), id);
  EXPECT_EQ(Uuid::parse(id.hyphenated()), id);
}

TEST(Uuid, ParsesEveryAcceptedFormInEitherCase) {
  const std::string expected = "67e5504410b1426f9247bb680e5fe0c8";
  for (const char* text : {
           "67e5504410b1426f9247bb680e5fe0c8",
           "67E5504410B1426F9247BB680E5FE0C8",
           "67e55044-10b1-426f-9247-bb680e5fe0c8",
           "67E55044-10B1-426F-9247-BB680E5FE0C8",
           "{67e55044-10b1-426f-9247-bb680e5fe0c8}",
           "urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8",
           "URN:UUID:67E55044-10B1-426F-9247-BB680E5FE0C8",
       }) {
    auto parsed = Uuid::parse(text);
    // Stops the test on a refusal, since the lines below dereference the result.
    ASSERT_TRUE(parsed) << text;
    EXPECT_EQ(parsed->simple(), expected) << text;
    EXPECT_EQ(parsed->version(), 4) << text;
  }
}

// Braces and the urn prefix are accepted only around the hyphenated form, and surrounding blanks
// are not trimmed.
TEST(Uuid, RefusesMalformedText) {
  for (const char* text : {
           "",
           "67e5504410b1426f9247bb680e5fe0c",    // 31 digits
           "67e5504410b1426f9247bb680e5fe0c8a",  // 33 digits
           "67e5504410b1426f9247bb680e5fe0cg",   // not hex
           "67e55044-10b1426f-9247-bb680e5fe0c8-",
           "67e5504-410b1-426f-9247-bb680e5fe0c8",  // hyphens misplaced
           "{67e5504410b1426f9247bb680e5fe0c8}",    // braces need hyphens
           "67e55044-10b1-426f-9247-bb680e5fe0c8}",
           "urn:uuid:67e5504410b1426f9247bb680e5fe0c8",
           " 67e5504410b1426f9247bb680e5fe0c8",
       }) {
    EXPECT_FALSE(Uuid::parse(text)) << text;
  }
}

TEST(Uuid, ReportsTheStoredVersion) {
  EXPECT_EQ(Uuid::parse("67e55044-10b1-126f-9247-bb680e5fe0c8")->version(), 1);
  // The all-zero value parses as well, so parse does not insist on a known version.
  EXPECT_EQ(Uuid::parse("00000000-0000-0000-0000-000000000000")->version(), 0);
}

}  // namespace
}  // namespace quillon
