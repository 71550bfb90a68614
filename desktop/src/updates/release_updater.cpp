#include "updates/release_updater.hpp"

#include <system_error>

#include "core/uuid.hpp"
#include "http/http_get.hpp"
#include "platform/self_update.hpp"
#include "updates/minisign.hpp"
#include "updates/release_manifest.hpp"
#include "updates/version.hpp"

namespace quillon {
namespace {

constexpr std::string_view kDownloadPrefix = ".update-download-";

// Archives of earlier flows that never finished (the program ended while
// downloading, say). Only one flow runs at a time, so none is in use.
void remove_stale_downloads(const std::filesystem::path& data_dir) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(data_dir, error)) {
    if (entry.path().filename().string().starts_with(kDownloadPrefix)) {
      std::error_code ignored;
      std::filesystem::remove(entry.path(), ignored);
    }
  }
}

}  // namespace

Result<std::optional<FoundUpdate>> ReleaseUpdater::check(
    std::chrono::seconds timeout, const std::vector<std::pair<std::string, std::string>>& headers) {
  if (config_.public_key.empty())
    return fail("this build has no update signing key, so it cannot update itself");
  if (auto key = parse_minisign_public_key_file_base64(config_.public_key); !key)
    return fail(key.error());
  auto text = http::get_text(
      {.url = config_.endpoint, .headers = headers, .total_timeout = timeout, .stop = config_.stop},
      kMaxManifestBytes);
  if (!text)
    return fail(text.error());
  auto manifest = parse_release_manifest(*text, config_.platform);
  if (!manifest)
    return fail(manifest.error());
  const auto order = compare_semantic_versions(manifest->version, config_.current_version);
  if (!order)
    return fail("the running version " + config_.current_version + " is not a semantic version");
  if (*order <= 0)
    return std::optional<FoundUpdate>();
  return std::optional<FoundUpdate>(FoundUpdate{.version = manifest->version,
                                                .url = manifest->url,
                                                .signature = manifest->signature,
                                                .notes = manifest->notes,
                                                .timeout = timeout,
                                                .headers = headers});
}

Status ReleaseUpdater::verify(const std::filesystem::path& archive,
                              const FoundUpdate& update) const {
  auto key = parse_minisign_public_key_file_base64(config_.public_key);
  if (!key)
    return fail(key.error());
  auto signature = parse_minisign_signature(update.signature);
  if (!signature)
    return fail(signature.error());
  if (Status verified = verify_minisign_file(archive, *signature, *key); !verified)
    return verified;
  // The manifest itself is not signed; the signed comment names the release
  // the archive is, so that a manifest cannot pass off an older signed
  // archive as a newer version, or another platform's as this one's.
  const std::string expected = "quillon-desktop " + update.version + " " + config_.platform;
  if (signature->trusted_comment != expected)
    return fail("the signature is for another release (" + signature->trusted_comment + ")");
  return {};
}

Result<DownloadedUpdate> ReleaseUpdater::download(const FoundUpdate& update) {
  auto data_dir = config_.data_dir();
  if (!data_dir)
    return fail("no folder for the download: " + data_dir.error());
  remove_stale_downloads(*data_dir);
  const std::filesystem::path archive =
      *data_dir / (std::string(kDownloadPrefix) + Uuid::new_v4().hyphenated() + ".tar.gz");
  if (Status fetched = http::get_to_file({.url = update.url,
                                          .headers = update.headers,
                                          .total_timeout = update.timeout,
                                          .stop = config_.stop},
                                         archive, kMaxSignedFileBytes);
      !fetched) {
    return fail(fetched.error());
  }
  // Owned from here: a failed verification removes the file.
  DownloadedUpdate downloaded(update, archive);
  if (Status verified = verify(archive, update); !verified)
    return fail(verified.error());
  return downloaded;
}

Status ReleaseUpdater::install(const DownloadedUpdate& downloaded) {
  // The archive has waited in the data folder since it was downloaded; it
  // is checked again right before it is unpacked.
  if (Status verified = verify(downloaded.archive(), downloaded.update()); !verified)
    return fail(verified.error());
  auto program = config_.running_program();
  if (!program)
    return fail("cannot find the running program: " + program.error());
  auto install = platform::find_user_local_install(*program);
  if (!install)
    return fail(install.error());
  return platform::install_update_archive(*install, downloaded.archive(),
                                          downloaded.update().version);
}

}  // namespace quillon
