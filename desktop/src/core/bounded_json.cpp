#include "core/bounded_json.hpp"

#include <cstring>

#include <fmt/format.h>

namespace quillon {
namespace {

using Json = nlohmann::json;

// Builds the value through the library's own DOM builder and counts the
// nesting on the way in; returning false from a callback ends the parse.
class BoundedDomBuilder {
 public:
  BoundedDomBuilder(Json& root, std::size_t max_depth, std::size_t text_size)
      : builder_(root, false), max_depth_(max_depth), text_size_(text_size) {}

  bool null() { return builder_.null(); }
  bool boolean(bool value) { return builder_.boolean(value); }
  bool number_integer(Json::number_integer_t value) { return builder_.number_integer(value); }
  bool number_unsigned(Json::number_unsigned_t value) { return builder_.number_unsigned(value); }
  bool number_float(Json::number_float_t value, const Json::string_t& text) {
    return builder_.number_float(value, text);
  }
  bool string(Json::string_t& value) { return builder_.string(value); }
  bool binary(Json::binary_t& value) { return builder_.binary(value); }
  bool start_object(std::size_t size) { return enter() && builder_.start_object(size); }
  bool key(Json::string_t& value) {
    if (depth_ == 1)
      top_key_ = value;
    return builder_.key(value);
  }
  bool end_object() {
    leave();
    return builder_.end_object();
  }
  bool start_array(std::size_t size) { return enter() && builder_.start_array(size); }
  bool end_array() {
    leave();
    return builder_.end_array();
  }
  // The reader reports the position one past the text when the text ended
  // while a value was still open.
  bool parse_error(std::size_t position, const std::string&,
                   const nlohmann::detail::exception& error) {
    refusal_ = JsonRefusal{
        current_key(), error.what(),
        position > text_size_ ? JsonErrorCategory::end_of_input : JsonErrorCategory::syntax};
    return false;
  }

  const std::optional<JsonRefusal>& refusal() const { return refusal_; }

 private:
  bool enter() {
    if (++depth_ <= max_depth_)
      return true;
    refusal_ =
        JsonRefusal{current_key(), fmt::format("nested more than {} levels deep", max_depth_),
                    JsonErrorCategory::data};
    return false;
  }
  void leave() {
    if (--depth_ == 0)
      top_key_.clear();
  }
  // The top-level member being read: only inside a top-level object.
  std::string current_key() const { return depth_ >= 1 ? top_key_ : std::string(); }

  nlohmann::detail::json_sax_dom_parser<Json> builder_;
  const std::size_t max_depth_;
  const std::size_t text_size_;
  std::size_t depth_ = 0;
  std::string top_key_;
  std::optional<JsonRefusal> refusal_;
};

bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The UTF-16 unit of a "\uXXXX" escape at `at`, or -1 when there is none.
long escaped_unit(const std::string& json, std::size_t at) {
  if (at + 6 > json.size() || json[at] != '\\' || json[at + 1] != 'u')
    return -1;
  long unit = 0;
  for (std::size_t i = at + 2; i < at + 6; ++i) {
    const char c = json[i];
    if (!is_hex(c))
      return -1;
    unit = unit * 16 + (c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
  }
  return unit;
}

bool is_high_surrogate(long unit) {
  return unit >= 0xD800 && unit <= 0xDBFF;
}
bool is_low_surrogate(long unit) {
  return unit >= 0xDC00 && unit <= 0xDFFF;
}

}  // namespace

std::expected<nlohmann::json, JsonRefusal> parse_bounded_json(std::string_view text,
                                                              std::size_t max_depth) {
  // The library's reader takes a NUL byte for the end of the input, so
  // `{"a":1}\0garbage` would parse as `{"a":1}`. No JSON text holds a raw
  // NUL (inside strings it must be escaped), so any is refused up front.
  if (std::memchr(text.data(), '\0', text.size()) != nullptr)
    return std::unexpected(JsonRefusal{{}, "syntax error: a NUL byte in JSON text"});
  Json value;
  BoundedDomBuilder builder(value, max_depth, text.size());
  const bool parsed = Json::sax_parse(text.begin(), text.end(), &builder,
                                      nlohmann::json::input_format_t::json, true);
  if (!parsed || value.is_discarded()) {
    if (builder.refusal())
      return std::unexpected(*builder.refusal());
    return std::unexpected(JsonRefusal{{}, "invalid JSON"});
  }
  return value;
}

void replace_lone_surrogate_escapes(std::string& json) {
  // Backslashes appear only inside strings; each run of them starts fresh,
  // and an odd run ends in a backslash that escapes the next character.
  std::size_t at = 0;
  while (at < json.size()) {
    const void* found = std::memchr(json.data() + at, '\\', json.size() - at);
    if (found == nullptr)
      return;
    std::size_t run_start = static_cast<const char*>(found) - json.data();
    std::size_t run_end = run_start;
    while (run_end < json.size() && json[run_end] == '\\')
      ++run_end;
    if ((run_end - run_start) % 2 == 0) {
      at = run_end;
      continue;
    }
    const std::size_t escape = run_end - 1;
    const long unit = escaped_unit(json, escape);
    if (unit < 0) {
      at = run_end + 1;
      continue;
    }
    if (is_high_surrogate(unit) && is_low_surrogate(escaped_unit(json, escape + 6))) {
      at = escape + 12;
      continue;
    }
    if (is_high_surrogate(unit) || is_low_surrogate(unit))
      json.replace(escape, 6, "\\ufffd");
    at = escape + 6;
  }
}

}  // namespace quillon
