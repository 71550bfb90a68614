/*
 * Parses minisign public keys and signatures into fixed-size arrays and checks a file against them
 * with libsodium. Both parsers split their text into lines, decode the base64 strictly and test
 * exact lengths before copying any bytes. Verification takes the two parsed values, proves the
 * trusted comment first and then the file, so a bad signature text or comment is refused before
 * the file is opened.
 */
#include "updates/minisign.hpp"

#include <algorithm>
#include <fstream>
#include <vector>

#include <sodium.h>

#include "core/encoding.hpp"

namespace quillon {
namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

// Splits the text into lines (a final line break is optional; "\r\n" counts
// as one break).
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r')
      line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos)
      break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

template <std::size_t N>
void copy_bytes(std::array<std::uint8_t, N>& to, const std::vector<std::uint8_t>& from,
                std::size_t offset) {
  std::copy_n(from.begin() + static_cast<std::ptrdiff_t>(offset), N, to.begin());
}

// Initializes libsodium once, even with several threads calling; a negative result is remembered
// for the life of the process.
bool sodium_ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

}  // namespace

Result<MinisignPublicKey> parse_minisign_public_key_file_base64(std::string_view encoded) {
  if (encoded.empty())
    return fail("this build has no update key");
  auto file = decode_base64_strict(encoded);
  if (!file)
    return fail("update key is not valid base64");
  const std::string text(file->begin(), file->end());
  const auto lines = lines_of(text);
  if (lines.size() != 2 || !lines[0].starts_with(kUntrustedPrefix))
    return fail("update key is not a public-key file");
  auto key = decode_base64_strict(lines[1]);
  // The 42 bytes are 2 for the algorithm, 8 for the key id and 32 for the key, hence the offsets 2
  // and 10 below.
  if (!key || key->size() != 42 || (*key)[0] != 'E' || (*key)[1] != 'd')
    return fail("update key is not an Ed25519 public key");
  MinisignPublicKey parsed;
  copy_bytes(parsed.key_id, *key, 2);
  copy_bytes(parsed.key, *key, 10);
  return parsed;
}

Result<MinisignSignature> parse_minisign_signature(std::string_view text) {
  if (text.size() > 4096)
    return fail("signature is too long");
  const auto lines = lines_of(text);
  if (lines.size() != 4 || !lines[0].starts_with(kUntrustedPrefix) ||
      !lines[2].starts_with(kTrustedPrefix)) {
    return fail("signature is not in the expected format");
  }
  auto signature = decode_base64_strict(lines[1]);
  // Here 2 bytes of algorithm and 8 of key id are followed by a 64-byte signature, 74 in all.
  if (!signature || signature->size() != 74 || (*signature)[0] != 'E')
    return fail("signature is not in the expected format");
  MinisignSignature parsed;
  // "ED" marks the prehashed variant and "Ed" the legacy one, which leaves the flag false.
  if ((*signature)[1] == 'D')
    parsed.prehashed = true;
  else if ((*signature)[1] != 'd')
    return fail("signature uses an unknown algorithm");
  copy_bytes(parsed.key_id, *signature, 2);
  copy_bytes(parsed.signature, *signature, 10);
  // Kept without its prefix and line break, because the global signature covers exactly these
  // bytes.
  parsed.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
  auto global = decode_base64_strict(lines[3]);
  if (!global || global->size() != 64)
    return fail("signature is not in the expected format");
  copy_bytes(parsed.global_signature, *global, 0);
  return parsed;
}

Status verify_minisign_file(const std::filesystem::path& file, const MinisignSignature& signature,
                            const MinisignPublicKey& key) {
  if (!sodium_ready())
    return fail("signature library unavailable");
  // Matching ids prove nothing by themselves; they give a wrong key its own error before the
  // signature checks.
  if (signature.key_id != key.key_id)
    return fail("signature was made with another key");
  // The global signature covers the file's signature and the trusted comment.
  std::vector<std::uint8_t> global_message(signature.signature.begin(), signature.signature.end());
  global_message.insert(global_message.end(), signature.trusted_comment.begin(),
                        signature.trusted_comment.end());
  if (crypto_sign_verify_detached(signature.global_signature.data(), global_message.data(),
                                  global_message.size(), key.key.data()) != 0) {
    return fail("trusted comment signature verification failed");
  }

  std::ifstream in(file, std::ios::binary);
  if (!in)
    return fail("signed file cannot be read");
  std::error_code size_error;
  const std::uintmax_t size = std::filesystem::file_size(file, size_error);
  if (size_error || size > kMaxSignedFileBytes)
    return fail("signed file is too large");
  std::vector<std::uint8_t> message;
  if (signature.prehashed) {
    crypto_generichash_state state;
    // No key and the 64-byte maximum output make this plain BLAKE2b-512, as the format requires.
    crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
    std::vector<char> buffer(1 << 16);
    // The last, short read sets the end-of-file state, but its bytes are still hashed before the
    // loop ends: 70000 bytes arrive as 65536 and then 4464.
    while (in) {
      in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
      const auto got = static_cast<std::size_t>(in.gcount());
      crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(buffer.data()), got);
    }
    // End of file also stops the loop, so only a real read error is refused here.
    if (in.bad())
      return fail("signed file cannot be read");
    message.resize(crypto_generichash_BYTES_MAX);
    crypto_generichash_final(&state, message.data(), message.size());
  } else {
    message.resize(static_cast<std::size_t>(size));
    in.read(reinterpret_cast<char*>(message.data()), static_cast<std::streamsize>(size));
    // A short count means the file shrank after its size was taken, and a byte beyond that size
    // means it grew.
    if (static_cast<std::uintmax_t>(in.gcount()) != size || in.peek() != EOF)
      return fail("signed file changed while it was read");
  }
  // `message` now holds the 64-byte hash or the whole file, whichever the variant signs.
  if (crypto_sign_verify_detached(signature.signature.data(), message.data(), message.size(),
                                  key.key.data()) != 0) {
    return fail("signature verification failed");
  }
  return {};
}

}  // namespace quillon
