#pragma once

#include <string_view>

namespace quillon {

// The URL of the application's own start page.
inline constexpr std::string_view kStartPageUrl = "app://localhost/index.html";

// Whether a page at this URL may call commands at all: the application's own
// page (app://localhost), http://localhost on any port, and the product's
// web origin over https with any path.
bool is_in_call_scope(std::string_view url);

}  // namespace quillon
