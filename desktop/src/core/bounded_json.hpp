#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace quillon {

// Why a JSON text from outside was refused: the member of the top-level
// object being read when it happened (empty when the failure is not inside
// one) and a reason in English.
struct JsonRefusal {
  std::string key;
  std::string reason;
};

// Parses JSON text that someone else wrote, with its nesting bounded: an
// array or object deeper than `max_depth` levels (the top level is 1) ends
// the parse before anything deeper is built. The parser and the value's
// destruction work without recursion; bounding the depth keeps everything
// that does recurse on a value (copies, comparisons, dumps) shallow too.
// Trailing data after the value, NUL bytes included, is refused.
std::expected<nlohmann::json, JsonRefusal> parse_bounded_json(std::string_view text,
                                                              std::size_t max_depth);

// Rewrites every \uXXXX escape of a lone UTF-16 surrogate in JSON text as
// \ufffd, in place (both are six bytes). A page's JSON.stringify writes a
// string holding a lone surrogate that way; JSON parsers refuse it, while
// everywhere else page text reaches the platform a lone surrogate becomes
// U+FFFD. Text outside strings is left as it is.
void replace_lone_surrogate_escapes(std::string& json);

}  // namespace quillon
