#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quillon::authorization {

// Whether a caller is the main web view showing a page on an allowed desktop
// origin: its label is "main", its current URL could be obtained, and that
// URL's origin passes is_allowed_desktop_origin. Page-scoped requests (the
// keep-awake setting, notifications) are refused otherwise.
bool is_trusted_main_page(std::string_view label, const std::optional<std::string>& url);

}  // namespace quillon::authorization
