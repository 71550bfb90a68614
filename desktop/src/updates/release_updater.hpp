#pragma once

#include <filesystem>
#include <functional>
#include <stop_token>
#include <string>

#include "core/result.hpp"
#include "updates/updater.hpp"

namespace quillon {

struct ReleaseUpdaterConfig {
  std::string endpoint;    // address of the release manifest
  std::string public_key;  // base64 of the release-signing public-key file
  std::string current_version;
  std::string platform;  // key of this machine's entry in the manifest
  // Where downloads are kept until installed.
  std::function<Result<std::filesystem::path>()> data_dir;
  // The resolved path of the running program.
  std::function<Result<std::filesystem::path>()> running_program;
  // Ends the application and starts it again.
  std::function<void()> restart;
  // Ends a request in flight (the application is leaving).
  std::stop_token stop;
};

// The updater of this program: a JSON release manifest read over HTTP(S),
// releases ordered by semantic version, archives streamed into the data
// folder and verified against the configured minisign key before anything
// is unpacked (its trusted comment must name the release:
// "quillon-desktop <version> <platform>"), and installed beside the running
// version of a user-local install.
class ReleaseUpdater : public Updater {
 public:
  explicit ReleaseUpdater(ReleaseUpdaterConfig config) : config_(std::move(config)) {}

  Result<std::optional<FoundUpdate>> check(
      std::chrono::seconds timeout,
      const std::vector<std::pair<std::string, std::string>>& headers) override;
  Result<DownloadedUpdate> download(const FoundUpdate& update) override;
  Status install(const DownloadedUpdate& downloaded) override;
  void restart() override { config_.restart(); }

 private:
  Status verify(const std::filesystem::path& archive, const FoundUpdate& update) const;

  ReleaseUpdaterConfig config_;
};

}  // namespace quillon
