#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quillon {

// A page the application serves itself, with the content policy it is
// served under.
struct PolicedPage {
  std::string html;
  std::string policy;
};

// The content policy of the pages the application serves itself, built from
// the deployment's hosts. `script_sources` are added to script-src and
// `style_sources` to style-src (hashes of inline scripts, the nonce of
// inline styles). A browser that understands either ignores
// 'unsafe-inline', which stays for one that does not.
std::string content_policy(const std::vector<std::string>& script_sources = {},
                           const std::vector<std::string>& style_sources = {});

// The start page as it is served: every inline <style> element carries a
// nonce made when the program starts, and the policy allows exactly those
// styles and, by their SHA-256 hashes, exactly the page's inline scripts.
PolicedPage police_start_page(std::string_view html);

}  // namespace quillon
