#pragma once

#include <string_view>

namespace quillon::authorization {

// True when the bytes are well-formed UTF-8: no stray continuation bytes, no
// truncated sequences, no overlong forms, no surrogates, nothing above
// U+10FFFF.
bool is_valid_utf8(std::string_view text);

// The text without leading and trailing characters of the Unicode White_Space
// property (U+0009-U+000D, U+0020, U+0085, U+00A0, U+1680, U+2000-U+200A,
// U+2028, U+2029, U+202F, U+205F, U+3000). The text must be valid UTF-8.
std::string_view trim_unicode_white_space(std::string_view text);

}  // namespace quillon::authorization
