#pragma once

#include <string_view>

#include "config/version.hpp"

namespace quillon {

inline constexpr std::string_view kApplicationId = "com.quillon.desktop";
inline constexpr std::string_view kProductName = "Quillon";
using config::kVersion;

// The main window.
inline constexpr std::string_view kWindowTitle = "Quillon";
inline constexpr int kWindowWidth = 1280;
inline constexpr int kWindowHeight = 800;
inline constexpr int kWindowMinWidth = 900;
inline constexpr int kWindowMinHeight = 600;

// The same desktop browser string on every system, with the product's suffix.
inline constexpr std::string_view kUserAgent =
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) "
    "Version/17.6 Safari/605.1.15 Verdane-Desktop/1.0";

// The page development builds open when QUILLON_DEV_URL is not set.
inline constexpr std::string_view kDevelopmentUrl = "http://localhost:3000/";

}  // namespace quillon
