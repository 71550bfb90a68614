#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "core/result.hpp"

namespace quillon::authorization {

// Writes the canonical form of a JSON value, the exact bytes that the server
// and this application both hash to name an operation:
// - compact, no whitespace anywhere;
// - object members in ascending order of their names compared as UTF-8 byte
//   strings, at every level; arrays in their own order;
// - strings with only the quotation mark, the backslash and characters below
//   U+0020 escaped (\b \t \n \f \r, else \u00xx in lower case); the solidus,
//   U+007F and everything non-ASCII stay raw UTF-8;
// - integers in the int64/uint64 range in plain decimal, every other number in
//   the form of append_canonical_double;
// - true, false and null as such.
// Fails with "Invalid Desktop operation" for a value that has no JSON
// spelling (a non-finite number, a binary value, a discarded value).
Result<std::string> write_canonical_json(const nlohmann::json& value);

}  // namespace quillon::authorization
