/*
 * Checks the finding of an updatable install and the unpacking of an update archive against real
 * folders and real tar.gz files. The fixture builds a root with the folder 1.0.4 and a `current`
 * link to it, and crafted() writes an archive through a generated Python script. Installing then
 * either fails or switches the link, and the tests read the error text, the link target and the
 * list of root entries. A refusal passes only if that list is still what it was before the call.
 */
#include "platform/self_update.hpp"

#include <fstream>

#include <gtest/gtest.h>

#include "release_fixture.hpp"
#include "temporary_folder.hpp"

namespace quillon::platform {
namespace {

namespace fs = std::filesystem;
using quillon::testing::shell_quoted;

class SelfUpdate : public ::testing::Test {
 protected:
  void SetUp() override {
    // GTEST_SKIP returns from SetUp and keeps the test body from running, so nothing below may be
    // needed by the fixture's destruction.
    if (auto missing = quillon::testing::release_tools_missing())
      GTEST_SKIP() << *missing;
    fs::create_directories(root_ / "1.0.4" / "bin");
    std::ofstream(root_ / "1.0.4" / "bin" / "quillon-desktop") << "#!/bin/sh\n";
    // The target is relative to the link's own folder, which is why the tests can compare
    // read_symlink with a bare version such as "1.0.4".
    fs::create_directory_symlink("1.0.4", root_ / "current");
  }

  // An archive with the install tree and one crafted member, made with
  // Python's tarfile, which writes any name and type it is given.
  fs::path crafted(const std::string& member_code) {
    // The name is the same on every call, so a second crafted archive replaces the first. Use one
    // before making the next.
    const fs::path archive = folder_.path() / "crafted.tar.gz";
    // `member_code` runs after `t` and `add` exist and the program entry is written, so it may use
    // all of them. An empty string leaves an archive with the program alone.
    const std::string script =
        "import io, tarfile\n"
        "t = tarfile.open('" +
        archive.string() +
        "', 'w:gz')\n"
        "def add(name, data=b'x', mode=0o755):\n"
        "    info = tarfile.TarInfo(name); info.size = len(data); info.mode = mode\n"
        "    t.addfile(info, io.BytesIO(data))\n"
        "add('bin/quillon-desktop', b'#!/bin/sh\\n')\n" +
        member_code + "\nt.close()\n";
    // The unnamed stream closes at the end of this statement, so the script is complete on disk
    // before python3 reads it.
    std::ofstream(folder_.path() / "craft.py") << script;
    EXPECT_TRUE(
        quillon::testing::run_quietly("python3 " + shell_quoted(folder_.path() / "craft.py")));
    return archive;
  }

  std::vector<std::string> root_entries() const { return folder_.entries(root_); }

  // Declaration order matters: `root_` is built from `folder_`, and `install_` from `root_`.
  quillon::testing::TemporaryFolder folder_{"quillon-self-update-"};
  fs::path root_ = folder_.path() / "lib" / "quillon-desktop";
  UserLocalInstall install_{.root = root_, .running_version = "1.0.4"};
};

TEST_F(SelfUpdate, OnlyAUserLocalInstallCanUpdateItself) {
  auto found = find_user_local_install(root_ / "1.0.4" / "bin" / "quillon-desktop");
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(found->root, root_);
  EXPECT_EQ(found->running_version, "1.0.4");

  EXPECT_EQ(find_user_local_install("/usr/bin/quillon-desktop").error(),
            "Quillon Desktop is installed system-wide (/usr/bin/quillon-desktop); the system's "
            "package manager updates it.");
  // This path is never created; the refusal must come without a program being there.
  const fs::path build = folder_.path() / "build" / "dev" / "bin" / "quillon-desktop";
  EXPECT_EQ(find_user_local_install(build).error(),
            "Quillon Desktop at " + build.string() +
                " is not a user-local install; a new build (or the package manager that "
                "installed it) updates it.");
  // The layout without its `current` link is not an install of this kind.
  fs::remove(root_ / "current");
  EXPECT_FALSE(find_user_local_install(root_ / "1.0.4" / "bin" / "quillon-desktop"));
}

TEST_F(SelfUpdate, ArchivesWithEntriesOutsideTheTreeOrOtherThanFilesAreRefusedUnopened) {
  // Each snippet adds one bad member behind a good program entry. In 'share/../../outside' the
  // first `..` only undoes `share`; the second one leaves the tree, so looking at the start of a
  // name is not enough.
  const std::pair<const char*, std::string> members[] = {
      {"a parent folder", "add('../outside')"},
      {"a parent folder deeper down", "add('share/../../outside')"},
      {"an absolute name", "add('/tmp/outside')"},
      {"a symbolic link",
       "i = tarfile.TarInfo('share/link'); i.type = tarfile.SYMTYPE; i.linkname = '/etc'; "
       "t.addfile(i)"},
      {"a hard link",
       "i = tarfile.TarInfo('bin/other'); i.type = tarfile.LNKTYPE; "
       "i.linkname = 'bin/quillon-desktop'; t.addfile(i)"},
      {"a device",
       "i = tarfile.TarInfo('share/dev'); i.type = tarfile.CHRTYPE; i.devmajor = 1; "
       "i.devminor = 3; t.addfile(i)"},
      {"a pipe", "i = tarfile.TarInfo('share/fifo'); i.type = tarfile.FIFOTYPE; t.addfile(i)"},
  };
  for (const auto& [name, code] : members) {
    const fs::path archive = crafted(code);
    const Status installed = install_update_archive(install_, archive, "1.0.5");
    ASSERT_FALSE(installed) << name;
    EXPECT_TRUE(installed.error().starts_with("the update archive has an entry"))
        << name << ": " << installed.error();
    // The listing includes names that begin with a dot, so a leftover unpacking folder would fail
    // this too.
    EXPECT_EQ(root_entries(), (std::vector<std::string>{"1.0.4", "current"})) << name;
    EXPECT_EQ(fs::read_symlink(root_ / "current"), "1.0.4") << name;
  }
  EXPECT_FALSE(fs::exists(folder_.path() / "outside"));
}

TEST_F(SelfUpdate, AnUnreadableArchiveOrAVersionThatIsNoFolderNameIsRefused) {
  std::ofstream(folder_.path() / "broken.tar.gz") << "not gzip";
  EXPECT_TRUE(install_update_archive(install_, folder_.path() / "broken.tar.gz", "1.0.5")
                  .error()
                  .starts_with("cannot read the update archive: tar failed"));
  const fs::path archive = crafted("");
  // The archive has no forbidden entry, so the version is what gets refused: names that climb out
  // of the root, the link's own name, the prefix of unpacking folders, an empty name and the
  // version that is running.
  for (const char* version : {"..", "1.0.5/../../x", "current", ".partial-x", "", "1.0.4"})
    EXPECT_FALSE(install_update_archive(install_, archive, version)) << version;
  EXPECT_EQ(root_entries(), (std::vector<std::string>{"1.0.4", "current"}));
}

TEST_F(SelfUpdate, TheSwitchKeepsTheRunningVersionAndRemovesOlderOnes) {
  // 1.0.2 is neither the running version nor the new one, so it is the one folder the switch may
  // remove.
  fs::create_directories(root_ / "1.0.2" / "bin");
  fs::create_directories(root_ / "notes");  // not a version: kept
  const fs::path archive =
      crafted("add('share/applications/x.desktop', b'[Desktop Entry]', 0o644)");
  ASSERT_TRUE(install_update_archive(install_, archive, "1.0.5"));
  EXPECT_EQ(root_entries(), (std::vector<std::string>{"1.0.4", "1.0.5", "current", "notes"}));
  EXPECT_EQ(fs::read_symlink(root_ / "current"), "1.0.5");
  // fs::status follows links, so this looks at the program inside 1.0.5 by way of `current`. The
  // crafted entry has mode 0755, and the owner's execute bit must survive unpacking.
  const auto program = fs::status(root_ / "current" / "bin" / "quillon-desktop");
  EXPECT_EQ(program.type(), fs::file_type::regular);
  EXPECT_NE(program.permissions() & fs::perms::owner_exec, fs::perms::none);
}

}  // namespace
}  // namespace quillon::platform
