#pragma once

#include <string_view>

namespace quillon {

// The URL of the application's own start page.
inline constexpr std::string_view kStartPageUrl = "app://localhost/index.html";

// Whether a page of this origin (or at this URL; only the scheme, host and
// port are read) may call commands at all: the application's own page
// (app://localhost), http://localhost on any port, and the product's web
// origin over https.
bool is_in_call_scope(std::string_view origin);

}  // namespace quillon
