/*
 * Makes release archives, key pairs and signatures for the update tests by running tar and
 * minisign through the shell. Tests first ask release_tools_missing whether both tools are there,
 * then pack an archive from a list of entries and sign it with a ReleaseKey. Keys and signatures
 * pass through files, which are read back whole.
 */
#include "release_fixture.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "core/encoding.hpp"

namespace quillon::testing {

namespace fs = std::filesystem;

// Input comes from /dev/null, so a tool that prompts meets end of file instead of waiting on the
// terminal.
bool run_quietly(const std::string& command) {
  return std::system((command + " </dev/null >/dev/null 2>&1").c_str()) == 0;
}

// A single quote cannot stand inside single quotes, so the text is closed, an escaped quote added
// and the text reopened: it's becomes 'it'\''s'.
std::string shell_quoted(const fs::path& path) {
  std::string text = "'";
  for (const char c : path.string()) {
    if (c == '\'')
      text += "'\\''";
    else
      text += c;
  }
  return text + "'";
}

namespace {

// A file that cannot be opened gives an empty string.
std::string read_whole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

}  // namespace

std::optional<std::string> release_tools_missing() {
  if (!run_quietly("command -v minisign"))
    return "minisign is not installed (scripts/setup installs it)";
  if (!run_quietly("command -v tar"))
    return "tar is not installed";
  return std::nullopt;
}

ReleaseKey::ReleaseKey(const fs::path& folder)
    : public_key_(folder / "release.pub"), secret_key_(folder / "release.key") {
  fs::create_directories(folder);
  // -W makes the key without a password, so signing later needs no prompt; -f allows existing key
  // files to be replaced.
  run_quietly("minisign -G -W -f -p " + shell_quoted(public_key_) + " -s " +
              shell_quoted(secret_key_));
}

std::string ReleaseKey::public_key_setting() const {
  const std::string file = read_whole(public_key_);
  return encode_base64(std::span(reinterpret_cast<const std::uint8_t*>(file.data()), file.size()));
}

std::string ReleaseKey::sign(const fs::path& file, bool legacy,
                             const std::string& trusted_comment) const {
  const fs::path signature = file.string() + ".minisig";
  // With the old signature gone, a failed signing returns an empty string and not the previous
  // result.
  fs::remove(signature);
  run_quietly(std::string("minisign -S ") + (legacy ? "-l " : "") + "-s " +
              shell_quoted(secret_key_) + " -m " + shell_quoted(file) + " -x " +
              shell_quoted(signature) + " -t " + shell_quoted(trusted_comment));
  return read_whole(signature);
}

std::vector<TreeEntry> install_tree(const std::string& version) {
  return {
      {.name = "bin/quillon-desktop",
       .content = "#!/bin/sh\necho \"quillon-desktop " + version + "\"\n",
       .executable = true},
      {.name = "bin/quillon-digest", .content = "#!/bin/sh\n", .executable = true},
      {.name = "share/applications/com.quillon.desktop.desktop", .content = "[Desktop Entry]\n"},
  };
}

void pack_archive(const fs::path& archive, const std::vector<TreeEntry>& entries) {
  const fs::path tree = archive.string() + ".tree";
  // Entries left by an interrupted run would make create_symlink fail.
  fs::remove_all(tree);
  std::string names;
  for (const TreeEntry& entry : entries) {
    const fs::path path = tree / entry.name;
    fs::create_directories(path.parent_path());
    // For a link, the content and the executable flag are ignored.
    if (entry.link_to) {
      fs::create_symlink(*entry.link_to, path);
    } else {
      std::ofstream(path, std::ios::binary) << entry.content;
      if (entry.executable)
        fs::permissions(path, fs::perms::owner_exec, fs::perm_options::add);
    }
    // Naming the entries one by one keeps their order in the archive and leaves out separate
    // entries for parent folders.
    names += " " + shell_quoted(entry.name);
  }
  fs::remove(archive);
  run_quietly("tar -czf " + shell_quoted(archive) + " -C " + shell_quoted(tree) + names);
  fs::remove_all(tree);
}

}  // namespace quillon::testing
