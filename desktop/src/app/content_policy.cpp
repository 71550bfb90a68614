/*
 * Prepares a page and the matching policy that lets its own inline styles and scripts run. One
 * forward scan copies the HTML, adds a nonce to style tags and hashes inline script bodies; the
 * nonce and hashes then go into the policy text. The HTML and policy from one call belong
 * together, since another call draws another nonce.
 */
#include "app/content_policy.hpp"

#include <array>
#include <cstddef>

#include <fmt/format.h>
#include <openssl/evp.h>

#include "config/deployment.hpp"
#include "core/encoding.hpp"
#include "core/uuid.hpp"

namespace quillon {

namespace {

// Each source gets a leading space, so the result can follow a keyword directly: {"a", "b"} gives
// " a b", and an empty list adds nothing.
std::string joined(const std::vector<std::string>& sources) {
  std::string text;
  for (const std::string& source : sources) {
    text += ' ';
    text += source;
  }
  return text;
}

// 'sha256-<base64>' of an inline script's text, as the browser hashes it.
std::string script_hash_source(std::string_view script) {
  // The buffer fits the largest digest OpenSSL produces; size then tells how many bytes SHA-256
  // really wrote, which is 32.
  std::array<std::uint8_t, EVP_MAX_MD_SIZE> hash{};
  unsigned int size = 0;
  EVP_Digest(script.data(), script.size(), hash.data(), &size, EVP_sha256(), nullptr);
  return "'sha256-" + encode_base64(std::span<const std::uint8_t>(hash.data(), size)) + "'";
}

// Whether the tag that starts at `at` ("<script" or "<style") is that
// element's opening tag, not a longer name such as <scripts>.
bool opens_element(std::string_view html, std::size_t name_end) {
  // The length test comes first, so a name that ends the text is not read past. For "<scripts>" at
  // 0, name_end is 7 and finds 's', so it is rejected.
  return name_end < html.size() && (html[name_end] == '>' || html[name_end] == ' ' ||
                                    html[name_end] == '\n' || html[name_end] == '\t');
}

}  // namespace

PolicedPage police_start_page(std::string_view html) {
  std::array<std::byte, 16> random{};
  fill_random(random);
  const std::string nonce = encode_base64(std::span<const std::uint8_t>(
      reinterpret_cast<const std::uint8_t*>(random.data()), random.size()));
  std::vector<std::string> script_sources;
  PolicedPage page;
  page.html.reserve(html.size() + 64);
  // Everything in html before this index has already been written to page.html.
  std::size_t copied = 0;
  for (std::size_t at = html.find('<'); at != std::string_view::npos; at = html.find('<', at + 1)) {
    if (html.compare(at, 6, "<style") == 0 && opens_element(html, at + 6)) {
      // Copies up to and including the tag name, so the attribute lands before the rest of the
      // tag. In "<p><style>", at is 3: nine characters are copied, the nonce follows, and copied
      // becomes 9, leaving ">" for the next append.
      page.html.append(html, copied, at + 6 - copied);
      page.html += " nonce=\"" + nonce + "\"";
      copied = at + 6;
    } else if (html.compare(at, 7, "<script") == 0 && opens_element(html, at + 7)) {
      // For "<script>go()</script>" at 0, tag_end is 7 and close is 12, so the four characters
      // "go()" are hashed. If either end is missing the scan stops, and the remaining text is
      // still copied unchanged below.
      const std::size_t tag_end = html.find('>', at);
      const std::size_t close = html.find("</script>", at);
      if (tag_end == std::string_view::npos || close == std::string_view::npos)
        break;
      // A script with a source is no inline script.
      if (html.substr(at, tag_end - at).find("src=") == std::string_view::npos)
        script_sources.push_back(script_hash_source(html.substr(tag_end + 1, close - tag_end - 1)));
      // Resuming at the closing tag skips the script's body. A "<style>" inside a script string
      // therefore gets no nonce, which would change the text after it was hashed and stop the
      // script from matching.
      at = close;
    }
  }
  // Copies what follows the last style tag name, or the whole page when there was none.
  page.html.append(html, copied, html.size() - copied);
  page.policy = content_policy(script_sources, {"'nonce-" + nonce + "'"});
  return page;
}

std::string content_policy(const std::vector<std::string>& script_sources,
                           const std::vector<std::string>& style_sources) {
  using namespace config;
  const std::string product = std::string(kProductionOrigin);
  // A "*." source matches subdomains but not the bare host, which is why the product origin is
  // listed separately.
  const std::string product_subdomains = fmt::format("https://*.{}", kProductionHost);
  const std::string product_ws_subdomains = fmt::format("wss://*.{}", kProductionHost);
  const std::string backend_primary = fmt::format("https://*.{}", kBackendDomainPrimary);
  const std::string backend_secondary = fmt::format("https://*.{}", kBackendDomainSecondary);
  const std::string backend_primary_ws = fmt::format("wss://*.{}", kBackendDomainPrimary);
  const std::string signin = std::string(kSigninApiOrigin);
  const std::string analytics = fmt::format("https://*.{}", kAnalyticsDomain);
  const std::string payments = fmt::format("https://*.{}", kPaymentsDomain);
  const std::string jobs_api = std::string(kJobsApiOrigin);
  const std::string jobs = fmt::format("https://*.{}", kJobsDomain);
  const std::string jobs_ws = fmt::format("wss://*.{}", kJobsDomain);

  // default-src is only the fallback for kinds of load without a directive of their own. A
  // directive that is present replaces it instead of extending it, so the ones below repeat 'self'
  // and the hosts they need.
  std::string policy;
  policy += fmt::format("default-src 'self' http://localhost:* {} {} {} {} {}; ", product,
                        product_subdomains, backend_primary, backend_secondary, signin);
  policy += fmt::format("script-src 'self' 'unsafe-inline'{} http://localhost:* {} {} {}; ",
                        joined(script_sources), product, product_subdomains, backend_primary);
  // A nonce covers style elements, not style attributes, so passing one here also ends the
  // permission 'unsafe-inline' gave to those attributes.
  policy += fmt::format("style-src 'self' 'unsafe-inline'{} http://localhost:* {} {}; ",
                        joined(style_sources), product, product_subdomains);
  policy += "img-src 'self' data: https: blob:; ";
  policy += "font-src 'self' data: https:; ";
  // The primary backend domain appears both bare and as a wildcard, since neither form covers the
  // other. The arguments must stay in the order of the placeholders.
  policy += fmt::format(
      "connect-src 'self' http://localhost:* ws://localhost:* {} {} {} https://{} {} {} {} {} {} "
      "{} {} {}; ",
      product, product_subdomains, product_ws_subdomains, kBackendDomainPrimary, backend_primary,
      backend_primary_ws, signin, analytics, payments, jobs_api, jobs, jobs_ws);
  policy += fmt::format("frame-src 'self' blob: {}; ", payments);
  policy += "media-src 'self' blob:;";
  return policy;
}

}  // namespace quillon
