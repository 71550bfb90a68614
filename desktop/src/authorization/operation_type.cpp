/*
 * Lets an operation's type through only when it equals an entry of the caller's list.
 */
#include "authorization/operation_type.hpp"

#include <algorithm>

namespace quillon::authorization {

Result<std::string> require_operation_type(const nlohmann::json& authorized_message,
                                           std::span<const std::string_view> allowed) {
  if (!authorized_message.is_object()) {
    return fail("Desktop operation type is missing");
  }
  const auto type = authorized_message.find("type");
  if (type == authorized_message.end() || !type->is_string()) {
    return fail("Desktop operation type is missing");
  }
  // get_ref throws on a value that is not a string, so the test above must precede it.
  const auto& name = type->get_ref<const std::string&>();
  if (std::find(allowed.begin(), allowed.end(), name) == allowed.end()) {
    return fail("Desktop operation type is not allowed here");
  }
  return name;
}

}  // namespace quillon::authorization
