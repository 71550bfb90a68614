#pragma once

#include <string_view>

#include "bridge/command.hpp"

namespace quillon {

// The URL scheme of the application's deep links.
inline constexpr std::string_view kDeepLinkScheme = "quillon";

// Takes a deep link that reached the application, from a cold start's
// arguments, a second launch or the operating system's URL delivery.
void handle_deep_link(AppContext& app, std::string_view url);

}  // namespace quillon
