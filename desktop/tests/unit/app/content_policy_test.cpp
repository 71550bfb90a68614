/*
 * Runs one sample page through police_start_page() and checks the returned policy and HTML against
 * each other. Inline scripts must be covered by hashes in the policy, and style tags by a nonce
 * that appears in both the policy and the rewritten page.
 */
#include "app/content_policy.hpp"

#include <array>
#include <cstdint>

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "core/encoding.hpp"

namespace quillon {
namespace {

// Builds a CSP hash source from the exact text between the script tags. Whitespace counts, which
// is why the first sample script has line breaks and indentation.
std::string sha256_source(std::string_view text) {
  std::array<std::uint8_t, EVP_MAX_MD_SIZE> hash{};
  unsigned int size = 0;
  EVP_Digest(text.data(), text.size(), hash.data(), &size, EVP_sha256(), nullptr);
  return "'sha256-" + encode_base64(std::span<const std::uint8_t>(hash.data(), size)) + "'";
}

// The space after the name keeps "script-src" from matching a longer name such as
// "script-src-elem". The result stops before the semicolon.
std::string directive(const std::string& policy, std::string_view name) {
  const std::size_t start = policy.find(std::string(name) + " ");
  return policy.substr(start, policy.find(';', start) - start);
}

TEST(ContentPolicy, AllowsExactlyThePagesInlineScriptsAndStyles) {
  const std::string first = "\n  console.log('a');\n";
  const std::string second = "go()";
  // Includes near misses: a script with a source, a stylex element that only begins like style,
  // and a style tag that already has an attribute.
  const std::string html = "<html><head><style>body{}</style><script>" + first +
                           "</script><script src=\"x.js\"></script></head><body>"
                           "<stylex></stylex><style media=\"all\">p{}</style><script>" +
                           second + "</script></body></html>";
  const PolicedPage page = police_start_page(html);

  const std::string scripts = directive(page.policy, "script-src");
  EXPECT_NE(scripts.find(sha256_source(first)), std::string::npos) << scripts;
  EXPECT_NE(scripts.find(sha256_source(second)), std::string::npos) << scripts;
  // Searches from just past the second script's hash, so any further hash listed after it fails
  // the test.
  EXPECT_EQ(scripts.find("'sha256-", scripts.find(sha256_source(second)) + 1), std::string::npos)
      << "no hash for the script with a source";

  const std::string styles = directive(page.policy, "style-src");
  const std::size_t nonce_at = styles.find("'nonce-");
  ASSERT_NE(nonce_at, std::string::npos) << styles;
  // "'nonce-" is 7 characters long, so the value starts at nonce_at + 7 and runs to the closing
  // quote.
  const std::string nonce =
      styles.substr(nonce_at + 7, styles.find('\'', nonce_at + 7) - nonce_at - 7);
  EXPECT_EQ(nonce.size(), 24u);
  // Compares the whole page: only real style tags gain the nonce, and script text stays byte for
  // byte the same, as its hash requires.
  EXPECT_EQ(page.html, "<html><head><style nonce=\"" + nonce + "\">body{}</style><script>" + first +
                           "</script><script src=\"x.js\"></script></head><body>"
                           "<stylex></stylex><style nonce=\"" +
                           nonce + "\" media=\"all\">p{}</style><script>" + second +
                           "</script></body></html>");
  EXPECT_TRUE(page.policy.ends_with("media-src 'self' blob:;"));
  // A new start, a new nonce.
  EXPECT_EQ(police_start_page(html).policy.find(nonce), std::string::npos);
}

}  // namespace
}  // namespace quillon
