#include "authorization/canonical_json.hpp"

#include <charconv>
#include <cmath>
#include <system_error>
#include <vector>

#include "core/json_string.hpp"

namespace quillon::authorization {
namespace {

// The shortest decimal digits of a finite, non-zero, positive double and the
// position of the decimal point relative to them: value = 0.<digits> * 10^point.
struct ShortestDigits {
  char digits[20];
  int count = 0;
  int point = 0;
};

// std::to_chars in scientific form without a precision already yields the
// shortest round-trip digits ("1.2345e-07"); this takes that text apart.
bool shortest_digits(double value, ShortestDigits& result) {
  char text[32];
  const auto [end, error] =
      std::to_chars(text, text + sizeof text, value, std::chars_format::scientific);
  if (error != std::errc{}) {
    return false;
  }
  const char* cursor = text;
  while (cursor != end && *cursor != 'e') {
    if (*cursor != '.') {
      if (result.count == static_cast<int>(sizeof result.digits)) {
        return false;
      }
      result.digits[result.count++] = *cursor;
    }
    ++cursor;
  }
  if (cursor == end) {
    return false;
  }
  ++cursor;
  int exponent = 0;
  const auto parsed = std::from_chars(cursor + (*cursor == '+' ? 1 : 0), end, exponent);
  if (parsed.ec != std::errc{} || parsed.ptr != end) {
    return false;
  }
  // Scientific form puts the point after the first digit.
  result.point = exponent + 1;
  return true;
}

void append_exponent(std::string& out, int exponent) {
  out.push_back('e');
  char text[8];
  const auto written = std::to_chars(text, text + sizeof text, exponent);
  out.append(text, written.ptr);
}

}  // namespace

Status append_canonical_double(std::string& out, double value) {
  if (!std::isfinite(value)) {
    return fail("Invalid Desktop operation");
  }
  if (std::signbit(value)) {
    out.push_back('-');
    value = -value;
  }
  if (value == 0.0) {
    out.append("0.0");
    return {};
  }
  ShortestDigits shortest;
  if (!shortest_digits(value, shortest)) {
    return fail("Invalid Desktop operation");
  }
  const std::string_view digits(shortest.digits, static_cast<std::size_t>(shortest.count));
  const int point = shortest.point;
  const int count = shortest.count;

  if (point > 16 || point <= -5) {
    out.push_back(digits.front());
    if (count > 1) {
      out.push_back('.');
      out.append(digits.substr(1));
    }
    append_exponent(out, point - 1);
  } else if (point <= 0) {
    out.append("0.");
    out.append(static_cast<std::size_t>(-point), '0');
    out.append(digits);
  } else if (point >= count) {
    out.append(digits);
    out.append(static_cast<std::size_t>(point - count), '0');
    out.append(".0");
  } else {
    const auto whole = static_cast<std::size_t>(point);
    out.append(digits.substr(0, whole));
    out.push_back('.');
    out.append(digits.substr(whole));
  }
  return {};
}

// The canonical form escapes strings exactly as every JSON text of the
// application does.
void append_canonical_string(std::string& out, std::string_view text) {
  append_json_string(out, text);
}

namespace {

using Json = nlohmann::json;

// One open object or array whose members are still being written. The walk
// keeps these on its own stack instead of recursing, so that a deeply nested
// message from a page cannot exhaust the thread's stack.
struct OpenContainer {
  const Json* container;
  Json::object_t::const_iterator next_member;
  std::size_t next_element = 0;
  bool wrote_first = false;
};

template <typename Integer>
void append_integer(std::string& out, Integer value) {
  char text[24];
  const auto written = std::to_chars(text, text + sizeof text, value);
  out.append(text, written.ptr);
}

// Writes a scalar in full, or the opening bracket of a non-empty container and
// pushes it so the walk writes its members next.
Status begin_value(std::string& out, const Json& value, std::vector<OpenContainer>& open) {
  switch (value.type()) {
    case Json::value_t::object: {
      // nlohmann's object is a std::map<std::string, ...>; std::string orders
      // its characters as unsigned char, which is UTF-8 byte order.
      const auto& members = value.get_ref<const Json::object_t&>();
      if (members.empty()) {
        out.append("{}");
      } else {
        out.push_back('{');
        open.push_back({.container = &value, .next_member = members.begin()});
      }
      return {};
    }
    case Json::value_t::array:
      if (value.empty()) {
        out.append("[]");
      } else {
        out.push_back('[');
        open.push_back({.container = &value, .next_member = {}});
      }
      return {};
    case Json::value_t::string:
      append_canonical_string(out, value.get_ref<const Json::string_t&>());
      return {};
    case Json::value_t::boolean:
      out.append(value.get<bool>() ? "true" : "false");
      return {};
    case Json::value_t::null:
      out.append("null");
      return {};
    case Json::value_t::number_integer:
      append_integer(out, value.get<Json::number_integer_t>());
      return {};
    case Json::value_t::number_unsigned:
      append_integer(out, value.get<Json::number_unsigned_t>());
      return {};
    case Json::value_t::number_float:
      return append_canonical_double(out, value.get<Json::number_float_t>());
    case Json::value_t::binary:
    case Json::value_t::discarded:
      break;
  }
  return fail("Invalid Desktop operation");
}

}  // namespace

Result<std::string> write_canonical_json(const nlohmann::json& value) {
  std::string out;
  std::vector<OpenContainer> open;
  if (auto begun = begin_value(out, value, open); !begun) {
    return fail(std::move(begun.error()));
  }
  while (!open.empty()) {
    OpenContainer& current = open.back();
    const Json* child = nullptr;
    if (current.container->is_object()) {
      const auto& members = current.container->get_ref<const Json::object_t&>();
      if (current.next_member == members.end()) {
        out.push_back('}');
        open.pop_back();
        continue;
      }
      if (current.wrote_first) {
        out.push_back(',');
      }
      append_canonical_string(out, current.next_member->first);
      out.push_back(':');
      child = &current.next_member->second;
      ++current.next_member;
    } else {
      const auto& elements = current.container->get_ref<const Json::array_t&>();
      if (current.next_element == elements.size()) {
        out.push_back(']');
        open.pop_back();
        continue;
      }
      if (current.wrote_first) {
        out.push_back(',');
      }
      child = &elements[current.next_element];
      ++current.next_element;
    }
    current.wrote_first = true;
    // begin_value may grow the stack, which invalidates `current`; it is not
    // used past this point.
    if (auto begun = begin_value(out, *child, open); !begun) {
      return fail(std::move(begun.error()));
    }
  }
  return out;
}

}  // namespace quillon::authorization
