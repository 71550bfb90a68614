/*
 * Decodes a request object into the typed record its operation needs. Each decoder reads its
 * members one at a time through small typed readers and stops at the first failure, so the order
 * of the reads decides which problem is reported. A request that is not an object reads as one
 * without members, and its required path is reported as missing. Members a decoder does not ask
 * for are ignored.
 */
#include "desktop_files/desktop_file_request.hpp"

#include <string_view>

#include "bridge/arguments.hpp"

namespace quillon {
namespace {

constexpr std::string_view kInvalidJson = "Invalid JSON: ";

std::unexpected<ErrorText> invalid(std::string_view reason) {
  return fail(std::string(kInvalidJson) + std::string(reason));
}

// The pointer leads into `request` and is valid only while that object lives unchanged. A member
// that is present but null gives a pointer to the null value, not nullptr.
const nlohmann::json* member(const nlohmann::json& request, std::string_view name) {
  if (!request.is_object())
    return nullptr;
  auto found = request.find(name);
  return found == request.end() ? nullptr : &*found;
}

// Null is a wrong type here, not an absent member: {} gives the missing field error and {"path":
// null} the invalid type error. An empty string is accepted.
Result<std::string> required_text(const nlohmann::json& request, std::string_view name) {
  const nlohmann::json* value = member(request, name);
  if (value == nullptr)
    return invalid("missing field `" + std::string(name) + "`");
  if (!value->is_string())
    return invalid(invalid_type_reason(*value, "a string"));
  return value->get<std::string>();
}

// Absent and null both give an empty optional, while an empty string is kept as a value.
Result<std::optional<std::string>> optional_text(const nlohmann::json& request,
                                                 std::string_view name) {
  const nlohmann::json* value = member(request, name);
  if (value == nullptr || value->is_null())
    return std::nullopt;
  if (!value->is_string())
    return invalid(invalid_type_reason(*value, "a string"));
  return value->get<std::string>();
}

Result<std::optional<std::uint64_t>> optional_unsigned(const nlohmann::json& request,
                                                       std::string_view name) {
  const nlohmann::json* value = member(request, name);
  if (value == nullptr || value->is_null())
    return std::nullopt;
  // is_number_integer also holds for unsigned values, so this test goes first: read as int64_t,
  // 18446744073709551615 would become -1.
  if (value->is_number_unsigned())
    return value->get<std::uint64_t>();
  // A JSON reader may hold a non-negative integer as a signed one.
  if (value->is_number_integer()) {
    if (value->get<std::int64_t>() >= 0)
      return static_cast<std::uint64_t>(value->get<std::int64_t>());
    return invalid("invalid value: integer `" + value->dump() + "`, expected u64");
  }
  // Floating-point numbers end here too, even whole ones such as 5.0.
  return invalid(invalid_type_reason(*value, "u64"));
}

// Only a missing member counts as false; null is refused as a wrong type.
Result<bool> boolean_or_false(const nlohmann::json& request, std::string_view name) {
  const nlohmann::json* value = member(request, name);
  if (value == nullptr)
    return false;
  if (!value->is_boolean())
    return invalid(invalid_type_reason(*value, "a boolean"));
  return value->get<bool>();
}

}  // namespace

Result<FileReadRequest> decode_file_read_request(const nlohmann::json& request) {
  FileReadRequest record;
  auto path = required_text(request, "path");
  if (!path)
    return std::unexpected(path.error());
  record.path = std::move(*path);
  // Each pair ties a member name to the field it fills, and the members are checked in this order.
  for (auto [name, field] :
       {std::pair{"range_start", &record.range_start}, std::pair{"range_end", &record.range_end},
        std::pair{"max_full_bytes", &record.max_full_bytes},
        std::pair{"max_result_bytes", &record.max_result_bytes}}) {
    auto value = optional_unsigned(request, name);
    if (!value)
      return std::unexpected(value.error());
    *field = *value;
  }
  return record;
}

// The content is stored as it came: with is_base64 set it is still base64 text, not yet decoded or
// checked.
Result<FileWriteRequest> decode_file_write_request(const nlohmann::json& request) {
  auto path = required_text(request, "path");
  if (!path)
    return std::unexpected(path.error());
  auto content = required_text(request, "content");
  if (!content)
    return std::unexpected(content.error());
  auto is_base64 = boolean_or_false(request, "is_base64");
  if (!is_base64)
    return std::unexpected(is_base64.error());
  auto allowed_root = optional_text(request, "allowed_root");
  if (!allowed_root)
    return std::unexpected(allowed_root.error());
  return FileWriteRequest{std::move(*path), std::move(*content), *is_base64,
                          std::move(*allowed_root)};
}

Result<FilePathRequest> decode_file_path_request(const nlohmann::json& request) {
  auto path = required_text(request, "path");
  if (!path)
    return std::unexpected(path.error());
  return FilePathRequest{std::move(*path)};
}

}  // namespace quillon
