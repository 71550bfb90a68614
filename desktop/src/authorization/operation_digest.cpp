#include "authorization/operation_digest.hpp"

#include <openssl/evp.h>

#include "authorization/canonical_json.hpp"

namespace quillon::authorization {

Result<std::string> sha256_hex(std::string_view bytes) {
  unsigned char hash[EVP_MAX_MD_SIZE];
  unsigned int hash_size = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), hash, &hash_size, EVP_sha256(), nullptr) != 1) {
    return fail("Invalid Desktop operation");
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(2 * hash_size);
  for (unsigned int index = 0; index < hash_size; ++index) {
    hex.push_back(kHex[hash[index] >> 4]);
    hex.push_back(kHex[hash[index] & 0x0f]);
  }
  return hex;
}

Result<std::string> operation_digest(const nlohmann::json& authorized_message) {
  const auto canonical = write_canonical_json(authorized_message);
  if (!canonical) {
    return fail(canonical.error());
  }
  return sha256_hex(*canonical);
}

}  // namespace quillon::authorization
