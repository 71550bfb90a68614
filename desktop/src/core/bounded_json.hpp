#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace quillon {

// The category of a refusal: the text ended inside a value, the text is not
// JSON, the text is JSON of a shape that is not accepted (nested too deep),
// or the input could not be read. Text in memory never fails to be read,
// so `input` is not produced by the parser below.
enum class JsonErrorCategory : std::uint8_t { end_of_input, syntax, data, input };

// Why a JSON text from outside was refused: the member of the top-level
// object being read when it happened (empty when the failure is not inside
// one) and a reason in English.
struct JsonRefusal {
  std::string key;
  std::string reason;
  JsonErrorCategory category = JsonErrorCategory::syntax;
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
