#include "authorization/canonical_json.hpp"

#include <charconv>
#include <vector>

#include "authorization/canonical_number.hpp"
#include "authorization/canonical_string.hpp"

namespace quillon::authorization {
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
