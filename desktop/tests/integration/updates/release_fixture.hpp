#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quillon::testing {

// Runs a command line of the test's own making through the shell; its
// output goes to /dev/null. True when it exits with status 0.
bool run_quietly(const std::string& command);

// Single-quotes a path for run_quietly.
std::string shell_quoted(const std::filesystem::path& path);

// Why releases cannot be signed on this machine (minisign or tar missing),
// or nothing.
std::optional<std::string> release_tools_missing();

// A throwaway release-signing key pair made with the real minisign tool
// (no password) in `folder`; nothing of it outlives the test.
class ReleaseKey {
 public:
  explicit ReleaseKey(const std::filesystem::path& folder);

  // The public key as the build setting carries it: the base64 of the
  // whole two-line public-key file.
  std::string public_key_setting() const;
  // Signs `file` into <file>.minisig (the prehashed variant, or the legacy
  // one) and returns the signature file's text.
  std::string sign(const std::filesystem::path& file, bool legacy,
                   const std::string& trusted_comment) const;

 private:
  std::filesystem::path public_key_;
  std::filesystem::path secret_key_;
};

// One entry of an install tree: a plain file (with its content) unless
// `link_to` names a symbolic link's target.
struct TreeEntry {
  std::string name;
  std::string content;
  bool executable = false;
  std::optional<std::string> link_to;
};

// An install tree whose bin/quillon-desktop is a shell script that prints
// its version, with the files a release carries.
std::vector<TreeEntry> install_tree(const std::string& version);

// Packs the entries as a tar.gz at `archive`, entries at the archive's
// root.
void pack_archive(const std::filesystem::path& archive, const std::vector<TreeEntry>& entries);

}  // namespace quillon::testing
