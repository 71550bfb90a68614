#pragma once

#include <string>
#include <string_view>

namespace quillon::authorization {

// Appends a JSON string literal in the canonical form: quotation marks around
// the bytes, with the quotation mark and the backslash escaped by a backslash,
// U+0008, U+0009, U+000A, U+000C and U+000D as \b \t \n \f \r, every other
// byte below 0x20 as \u00xx with lower-case hexadecimal digits, and every other
// byte copied unchanged. Text that is not valid UTF-8 is copied as it is, so
// the writer never fails on a string.
void append_canonical_string(std::string& out, std::string_view text);

}  // namespace quillon::authorization
