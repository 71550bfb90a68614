#pragma once

#include <string>
#include <string_view>

namespace quillon {

// Appends `text` to `out` as a JSON string literal, escaped as every JSON
// text of the application is: quotation mark and backslash escaped, U+0008,
// U+0009, U+000A, U+000C and U+000D as \b \t \n \f \r, every other byte
// below 0x20 as \u00xx with lower-case digits, and every other byte copied
// as it is. Bytes that are not valid UTF-8 are copied too, so the result is
// valid JSON only for valid UTF-8 text. Fast on bulk text such as command
// output, where a general JSON writer costs more than reading the text did.
void append_json_string(std::string& out, std::string_view text);

}  // namespace quillon
