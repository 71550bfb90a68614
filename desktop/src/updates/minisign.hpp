#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace quillon {

// Release signatures in the minisign format: Ed25519 over the file itself
// (the legacy variant) or over its BLAKE2b-512 hash (the prehashed variant),
// each with a second, global signature over the first signature and the
// trusted comment, so that the comment cannot be changed either.

// The key that signs releases.
struct MinisignPublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

// Reads a public key given as the base64 of its whole two-line file
// ("untrusted comment: …" and the base64 of the key), which is how the
// build setting carries it.
Result<MinisignPublicKey> parse_minisign_public_key_file_base64(std::string_view encoded);

// The parts of a signature file.
struct MinisignSignature {
  bool prehashed = false;
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global_signature{};
};

// Reads the four lines of a signature file (the untrusted comment, the
// signature, the trusted comment and the global signature). A file that is
// cut short or has anything else is refused.
Result<MinisignSignature> parse_minisign_signature(std::string_view text);

// The largest file verified: the legacy variant signs the file itself, which
// is then read into memory whole to be checked.
inline constexpr std::uintmax_t kMaxSignedFileBytes = 512ull * 1024 * 1024;

// Checks, in this order, that the signature was made by `key` (key id), that
// its trusted comment is the signed one, and that the file is the signed
// one. The file is hashed as a stream in the prehashed variant.
Status verify_minisign_file(const std::filesystem::path& file, const MinisignSignature& signature,
                            const MinisignPublicKey& key);

}  // namespace quillon
