/*
 * Prepares a page's message for authorization and for the run that follows.
 * authorized_message_from yields the object that operation_digest hashes and
 * require_operation_type checks, so the digest covers the very members that are later acted on.
 * Failures come back as Result values with fixed texts.
 */
#include "authorization/authorized_message.hpp"

#include <algorithm>

#include <openssl/evp.h>

#include "authorization/canonical_json.hpp"
#include "core/encoding.hpp"

namespace quillon::authorization {

Result<nlohmann::json> authorized_message_from(nlohmann::json message) {
  if (!message.is_object()) {
    return fail("Invalid Desktop operation");
  }
  // Erasing an absent name does nothing, but erasing by name from a non-object throws, so the
  // check above comes first.
  message.erase("authorizationId");
  message.erase("operationChannel");
  return message;
}

Result<std::string> operation_digest(const nlohmann::json& authorized_message) {
  const auto canonical = write_canonical_json(authorized_message);
  if (!canonical) {
    return fail(canonical.error());
  }
  return sha256_hex(*canonical);
}

Result<std::string> sha256_hex(std::string_view bytes) {
  unsigned char hash[EVP_MAX_MD_SIZE];
  unsigned int hash_size = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), hash, &hash_size, EVP_sha256(), nullptr) != 1) {
    return fail("Invalid Desktop operation");
  }
  // SHA-256 sets hash_size to 32, so only the filled half of the 64-byte buffer is converted.
  return to_lower_hex(std::span<const std::uint8_t>(hash, hash_size));
}

Result<std::string> require_operation_type(const nlohmann::json& authorized_message,
                                           std::span<const std::string_view> allowed) {
  if (!authorized_message.is_object()) {
    return fail("Desktop operation type is missing");
  }
  const auto type = authorized_message.find("type");
  if (type == authorized_message.end() || !type->is_string()) {
    return fail("Desktop operation type is missing");
  }
  const auto& name = type->get_ref<const std::string&>();
  if (std::find(allowed.begin(), allowed.end(), name) == allowed.end()) {
    return fail("Desktop operation type is not allowed here");
  }
  return name;
}

}  // namespace quillon::authorization
