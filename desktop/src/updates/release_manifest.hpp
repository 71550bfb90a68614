#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace quillon {

// The release manifest at the update endpoint:
// {"version":"1.0.5","notes":"…","pub_date":"…",
//  "platforms":{"linux-x86_64":{"url":"…","signature":"…"}}}
struct ReleaseManifest {
  std::string version;
  std::string notes;
  std::string pub_date;
  std::string url;        // of this platform's archive
  std::string signature;  // the whole text of its signature file
};

// The largest manifest read.
inline constexpr std::size_t kMaxManifestBytes = 256 * 1024;

// Reads the manifest's entry for `platform` (e.g. "linux-x86_64"). The
// version must be a semantic version, the URL absolute http(s); notes and
// date are optional texts.
Result<ReleaseManifest> parse_release_manifest(std::string_view text, std::string_view platform);

// This machine's platform key: "linux-" followed by the processor
// architecture as the system names it (x86_64, aarch64).
std::string current_platform_key();

}  // namespace quillon
