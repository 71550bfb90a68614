/*
 * Checks version ordering and the receipt's version rule with tables of texts. The comparison
 * gives an order or an error for text that is not a full version. The receipt rule is a looser yes
 * or no: 80 digits without a dot pass it.
 */
#include "updates/version.hpp"

#include <gtest/gtest.h>

namespace quillon {
namespace {

TEST(SemanticVersion, OrdersReleasesByPrecedence) {
  struct Case {
    const char* left;
    const char* right;
    int expected;  // -1, 0, 1
  };
  const Case cases[] = {
      {"1.0.5", "1.0.4", 1},
      {"1.0.4", "1.0.4", 0},
      {"1.0.10", "1.0.9", 1},  // numerically, not as text
      {"2.0.0", "1.99.99", 1},
      {"1.0.0-alpha", "1.0.0", -1},  // a pre-release comes before its release
      {"1.0.0-alpha", "1.0.0-alpha.1", -1},
      {"1.0.0-alpha.1", "1.0.0-alpha.beta", -1},  // numeric below alphanumeric
      {"1.0.0-beta.2", "1.0.0-beta.11", -1},
      {"1.0.0-rc.1", "1.0.0-beta.11", 1},
      {"1.0.5+build.7", "1.0.5", 0},  // build metadata does not count
      {"1.0.5+a", "1.0.5+b", 0},
  };
  for (const Case& c : cases) {
    const auto order = compare_semantic_versions(c.left, c.right);
    // The order is dereferenced next, so a refused version has to end the test here.
    ASSERT_TRUE(order) << c.left << " vs " << c.right;
    // Only the sign of the order counts, so it is reduced to -1, 0 or 1.
    EXPECT_EQ(*order < 0 ? -1 : (*order > 0 ? 1 : 0), c.expected) << c.left << " vs " << c.right;
  }
}

TEST(SemanticVersion, RefusesTextThatIsNotAVersion) {
  for (const char* text :
       {"", "1", "1.0", "1.0.0.0", "v1.0.0", "01.0.0", "1.0.0-", "1.0.0-01", "1.0.0+", "1.0.0-a..b",
        "1.0.0 ", "1.0.x", "-1.0.0", "99999999999999999999.0.0", "1.0.0-a_b"}) {
    // The entry with twenty nines is well formed but exceeds the 64-bit maximum of
    // 18446744073709551615.
    EXPECT_FALSE(compare_semantic_versions(text, "1.0.0")) << text;
  }
}

TEST(ReceiptVersion, FollowsTheVersionRule) {
  EXPECT_TRUE(is_receipt_version("1.0.5"));
  EXPECT_TRUE(is_receipt_version("1.0.5-rc.1+build-7"));
  // 80 characters is the longest accepted length; the next line differs only by one more digit.
  EXPECT_TRUE(is_receipt_version(std::string(80, '1')));
  EXPECT_FALSE(is_receipt_version(std::string(81, '1')));
  EXPECT_FALSE(is_receipt_version(""));
  EXPECT_FALSE(is_receipt_version("v1.0.5"));
  EXPECT_FALSE(is_receipt_version("1.0.5/../x"));
  EXPECT_FALSE(is_receipt_version("1.0.5 "));
  EXPECT_FALSE(is_receipt_version("1.0.\xC3\xA9"));
}

}  // namespace
}  // namespace quillon
