#pragma once

#include <chrono>
#include <filesystem>
#include <string>

#include "core/result.hpp"

namespace quillon::platform {

// A user-local install: one folder per version below `root`, the running
// program at <root>/<version>/bin/quillon-desktop, and <root>/current a
// symbolic link to the version that starts.
struct UserLocalInstall {
  std::filesystem::path root;
  std::string running_version;
};

// The user-local install the running program (`program`, the resolved path
// of the running executable) belongs to. Anything else (a system-wide
// package, a build folder) cannot update itself; the error says what does.
Result<UserLocalInstall> find_user_local_install(const std::filesystem::path& program);

// Installs the archive (a tar.gz of an install tree: bin/…, share/…) as
// version `version` beside the running one, then switches `current` to it.
// The archive's listing is checked first: absolute names, "..", links and
// anything but plain files and folders refuse it. It is unpacked with the
// system's tar into <root>/.partial-<uuid>, checked (bin/quillon-desktop is
// a plain executable file), renamed to <root>/<version>, and `current` is
// replaced atomically by a new link. Versions other than the new and the
// running one are removed afterwards. Until the switch nothing the running
// program or the next start uses has changed; a failure removes what it
// unpacked.
Status install_update_archive(const UserLocalInstall& install, const std::filesystem::path& archive,
                              const std::string& version,
                              std::chrono::seconds tar_limit = std::chrono::seconds(300));

}  // namespace quillon::platform
