#pragma once

#include <string>
#include <string_view>

namespace quillon {

// ASCII case folding, independent of the locale: what protocols that are
// case-insensitive in ASCII only (URL schemes and hosts, HTTP header names,
// UUID prefixes) compare by.
inline char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

inline bool is_ascii_alpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

inline std::string ascii_lower(std::string_view text) {
  std::string lowered(text);
  for (char& c : lowered)
    c = ascii_lower(c);
  return lowered;
}

}  // namespace quillon
