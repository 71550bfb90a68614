#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/result.hpp"

namespace quillon::authorization {

// Writes the canonical form of a JSON value, the exact bytes that the server
// and this application both hash to name an operation:
// - compact, no whitespace anywhere;
// - object members in ascending order of their names compared as UTF-8 byte
//   strings, at every level; arrays in their own order;
// - strings in the form of append_canonical_string;
// - integers in the int64/uint64 range in plain decimal, every other number in
//   the form of append_canonical_double;
// - true, false and null as such.
// Fails with "Invalid Desktop operation" for a value that has no JSON
// spelling (a non-finite number, a binary value, a discarded value).
Result<std::string> write_canonical_json(const nlohmann::json& value);

// Appends a JSON string literal in the canonical form: quotation marks around
// the bytes, with the quotation mark and the backslash escaped by a backslash,
// U+0008, U+0009, U+000A, U+000C and U+000D as \b \t \n \f \r, every other
// byte below 0x20 as \u00xx with lower-case hexadecimal digits, and every other
// byte copied unchanged (the solidus, U+007F and everything non-ASCII stay raw
// UTF-8). Text that is not valid UTF-8 is copied as it is, so the writer never
// fails on a string.
void append_canonical_string(std::string& out, std::string_view text);

// Appends a double in the number format of the canonical form: the shortest
// digits that read back to the same value, always with a fraction or an
// exponent so that the reader on the other side never mistakes it for an
// integer. Plain decimal notation is used when 1e-5 <= |value| < 1e16 (an
// integral value gets ".0"); otherwise the digits are written as a mantissa
// with an optional fraction, "e", an optional minus sign and the exponent
// without leading zeros (1e16, 1.5e-7, 1e21). Zero is "0.0" and negative zero
// "-0.0". NaN and the infinities have no JSON spelling and fail.
Status append_canonical_double(std::string& out, double value);

}  // namespace quillon::authorization
