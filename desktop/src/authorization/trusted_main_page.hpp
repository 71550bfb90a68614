#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quillon::authorization {

// Whether a caller is the main web view showing a page on an allowed desktop
// origin: its label is "main" and the calling document's origin (or URL)
// passes is_allowed_desktop_origin. Page-scoped requests (the keep-awake
// setting, notifications) are refused otherwise.
bool is_trusted_main_page(std::string_view label, std::string_view origin);

}  // namespace quillon::authorization
