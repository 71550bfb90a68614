/*
 * Turns the text of a release manifest into the single release that matters to one platform, and
 * names the platform this program was built for. Parsing goes from cheap to specific: size, JSON
 * shape, version, then the platform's entry. The first check that fails ends it with an error, so
 * a caller gets a complete release or none.
 */
#include "updates/release_manifest.hpp"

#include <nlohmann/json.hpp>

#include "core/bounded_json.hpp"
#include "updates/version.hpp"

namespace quillon {
namespace {

// The pointer refers into `object`, so it is valid only while the parsed JSON lives. A member of
// another type counts as absent: "version": 5 gives null, just like no version.
const std::string* text_member(const nlohmann::json& object, const char* name) {
  const auto found = object.find(name);
  if (found == object.end() || !found->is_string())
    return nullptr;
  return &found->get_ref<const std::string&>();
}

}  // namespace

Result<ReleaseManifest> parse_release_manifest(std::string_view text, std::string_view platform) {
  if (text.size() > kMaxManifestBytes)
    return fail("release manifest is too large");
  // Objects inside objects: the manifest, its platforms, one platform.
  auto parsed = parse_bounded_json(text, 3);
  if (!parsed || !parsed->is_object())
    return fail("release manifest is not a JSON object");
  const nlohmann::json& manifest = *parsed;
  ReleaseManifest release;
  const std::string* version = text_member(manifest, "version");
  // Comparing the version with itself yields a result only when it parses as a semantic version,
  // so this serves as the validity test.
  if (version == nullptr || !compare_semantic_versions(*version, *version))
    return fail("release manifest has no valid version");
  release.version = *version;
  // Notes and date stay empty when missing or not text; neither makes the manifest fail.
  if (const std::string* notes = text_member(manifest, "notes"))
    release.notes = *notes;
  if (const std::string* date = text_member(manifest, "pub_date"))
    release.pub_date = *date;
  const auto platforms = manifest.find("platforms");
  if (platforms == manifest.end() || !platforms->is_object())
    return fail("release manifest has no platforms");
  const auto entry = platforms->find(std::string(platform));
  if (entry == platforms->end() || !entry->is_object())
    return fail("release manifest has no release for " + std::string(platform));
  const std::string* url = text_member(*entry, "url");
  const std::string* signature = text_member(*entry, "signature");
  if (url == nullptr || !(url->starts_with("https://") || url->starts_with("http://")))
    return fail("release manifest has no valid address for " + std::string(platform));
  if (signature == nullptr || signature->empty())
    return fail("release manifest has no signature for " + std::string(platform));
  release.url = *url;
  release.signature = *signature;
  return release;
}

std::string current_platform_key() {
  // The processor this program was built for, which is what an archive must
  // match (a 32-bit program on a 64-bit kernel needs 32-bit updates).
#if defined(__x86_64__)
  return "linux-x86_64";
#elif defined(__aarch64__)
  return "linux-aarch64";
#elif defined(__i386__)
  return "linux-i686";
#elif defined(__arm__)
  return "linux-armv7l";
#elif defined(__riscv) && __riscv_xlen == 64
  return "linux-riscv64";
#else
  // The lookup for this key fails unless a manifest lists it literally.
  return "linux-unknown";
#endif
}

}  // namespace quillon
