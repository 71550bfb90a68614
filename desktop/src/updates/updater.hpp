#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/result.hpp"

namespace quillon {

// A release newer than the running version, as a check found it.
struct FoundUpdate {
  std::string version;
  std::string url;        // where its archive is downloaded from
  std::string signature;  // the whole text of the archive's signature file
  std::string notes;
  // The limit and extra headers of the next request made for it.
  std::chrono::seconds timeout{0};
  std::vector<std::pair<std::string, std::string>> headers;
};

// Two found updates are the same update when version, address and signature
// are all equal.
inline bool same_update(const FoundUpdate& a, const FoundUpdate& b) {
  return a.version == b.version && a.url == b.url && a.signature == b.signature;
}

// A downloaded archive whose signature has been verified. Owns the file and
// removes it when it goes (a declined or failed update leaves nothing).
class DownloadedUpdate {
 public:
  DownloadedUpdate(FoundUpdate update, std::filesystem::path archive)
      : update_(std::move(update)), archive_(std::move(archive)) {}
  DownloadedUpdate(DownloadedUpdate&& other) noexcept
      : update_(std::move(other.update_)), archive_(std::exchange(other.archive_, {})) {}
  DownloadedUpdate& operator=(DownloadedUpdate&&) = delete;
  DownloadedUpdate(const DownloadedUpdate&) = delete;
  DownloadedUpdate& operator=(const DownloadedUpdate&) = delete;
  ~DownloadedUpdate() {
    if (!archive_.empty()) {
      std::error_code ignored;
      std::filesystem::remove(archive_, ignored);
    }
  }

  const FoundUpdate& update() const { return update_; }
  const std::filesystem::path& archive() const { return archive_; }

 private:
  FoundUpdate update_;
  std::filesystem::path archive_;
};

// The updater the shell supplies: the four operations the update flow uses.
// Every operation blocks its caller until it is done; errors are display
// texts.
class Updater {
 public:
  virtual ~Updater() = default;
  // Reads the release manifest; a release newer than the running version,
  // none, or an error.
  virtual Result<std::optional<FoundUpdate>> check(
      std::chrono::seconds timeout,
      const std::vector<std::pair<std::string, std::string>>& headers) = 0;
  // Downloads the update's archive within the update's timeout and verifies
  // it against the release signature.
  virtual Result<DownloadedUpdate> download(const FoundUpdate& update) = 0;
  // Verifies the archive again and installs it in place of the running
  // version; the running process is not changed.
  virtual Status install(const DownloadedUpdate& downloaded) = 0;
  // Ends the application and starts the installed version.
  virtual void restart() = 0;
};

}  // namespace quillon
