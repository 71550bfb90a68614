/*
 * Names an operation by hashing the canonical text of its message, so the order in which a page
 * wrote the members does not change the digest.
 */
#include "authorization/operation_digest.hpp"

#include <openssl/evp.h>

#include "authorization/canonical_json.hpp"
#include "core/hex.hpp"

namespace quillon::authorization {

Result<std::string> sha256_hex(std::string_view bytes) {
  unsigned char hash[EVP_MAX_MD_SIZE];
  unsigned int hash_size = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), hash, &hash_size, EVP_sha256(), nullptr) != 1) {
    return fail("Invalid Desktop operation");
  }
  return to_lower_hex(std::span<const std::uint8_t>(hash, hash_size));
}

Result<std::string> operation_digest(const nlohmann::json& authorized_message) {
  const auto canonical = write_canonical_json(authorized_message);
  if (!canonical) {
    // The writer's own error is passed on and nothing is hashed.
    return fail(canonical.error());
  }
  return sha256_hex(*canonical);
}

}  // namespace quillon::authorization
