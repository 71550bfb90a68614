/*
 * Tries to make project file writes escape their allowed root and checks that nothing outside it
 * changes. Each test builds a small tree in a temporary folder, plants links or folders inside the
 * root, calls the write function and compares snapshots of everything beside the root from before
 * and after. A table covers fixed paths and links, and another test swaps a folder for a link from
 * a second thread while writes run. The remaining tests show what must keep working: new folders,
 * links that stay inside, and writes with a blank root.
 */
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "desktop_files/project_file_write.hpp"
#include "tree_snapshot.hpp"

namespace quillon {
namespace {

namespace fs = std::filesystem;

// A tree for attacks: base/root is the project folder, base/outside and
// base/other must never change.
class ConfinedWrite : public ::testing::Test {
 protected:
  ConfinedWrite() {
    fs::create_directories(base() / "root" / "real");
    fs::create_directories(base() / "outside");
    fs::create_directories(base() / "other");
    temp_.write("outside/victim.txt", "precious");
  }

  const fs::path& base() const { return temp_.path(); }
  fs::path root() const { return base() / "root"; }

  // Everything outside the project folder.
  std::map<std::string, std::string> outside_root() const {
    auto entries = testing::snapshot(base());
    // The slash in the prefix matters: "root/real" is dropped, but a sibling such as "rootx" is
    // kept and would count as a change outside.
    std::erase_if(entries, [](const auto& entry) {
      return entry.first == "root" || entry.first.starts_with("root/");
    });
    return entries;
  }

  std::string expand(const std::string& text) const {
    std::string out = text;
    // Replaces one placeholder per round until none is left; 6 is the length of "{base}".
    for (std::size_t at; (at = out.find("{base}")) != std::string::npos;)
      out.replace(at, 6, base().string());
    return out;
  }

  Result<nlohmann::ordered_json> write(const std::string& path, const std::string& allowed_root,
                                       platform::WriteMode mode = platform::WriteMode::truncate) {
    return write_project_file({.path = path, .content = "written", .allowed_root = allowed_root},
                              mode, state_);
  }

  testing::TemporaryFolder temp_{"quillon-confine-"};
  DesktopUpdateState state_;
};

struct Attack {
  const char* name;
  // Left empty when a case needs nothing planted, and tested before the call because calling an
  // empty std::function throws.
  std::function<void(const fs::path& root)> plant;  // links and folders inside the root
  std::string path;                                 // {base} stands for the tree
  std::string root;
  std::string error;  // the whole text, or a prefix ending in ": "
  platform::WriteMode mode = platform::WriteMode::truncate;
};

// The target is stored as given, without being resolved, so it may be missing, and a relative one
// counts from the folder of the link.
void link(const std::string& target, const fs::path& at) {
  fs::create_symlink(target, at);
}

TEST_F(ConfinedWrite, AttacksChangeNothingOutsideTheRoot) {
  const std::string kOutside = "Path is outside the allowed project folder: ";
  // The cases fall into two groups. Bad path texts and unusable roots must give the exact error,
  // while links leading outside fail when a folder is made or the file is opened, and there only
  // the prefix is compared. For example, "{base}/rootx/x.txt" begins with the letters of the root
  // but is refused, because the match must end at a path separator.
  const Attack attacks[] = {
      {"parent step", {}, "{base}/root/../x.txt", "{base}/root", kOutside + "{base}/root/../x.txt"},
      {"parent steps after a name",
       {},
       "{base}/root/real/../../outside/x.txt",
       "{base}/root",
       kOutside + "{base}/root/real/../../outside/x.txt"},
      {"the root itself", {}, "{base}/root", "{base}/root", kOutside + "{base}/root"},
      {"the root with a dot", {}, "{base}/root/.", "{base}/root/", kOutside + "{base}/root/."},
      {"another root", {}, "{base}/other/x.txt", "{base}/root", kOutside + "{base}/other/x.txt"},
      {"a name that only starts like the root",
       {},
       "{base}/rootx/x.txt",
       "{base}/root",
       kOutside + "{base}/rootx/x.txt"},
      {"relative path",
       {},
       "root/x.txt",
       "{base}/root",
       "Desktop project file mutations require absolute paths"},
      {"relative root",
       {},
       "{base}/root/x.txt",
       "root",
       "Desktop project file mutations require absolute paths"},
      {"link to an outside folder", [](const fs::path& r) { link("../outside", r / "out"); },
       "{base}/root/out/x.txt", "{base}/root", "Mkdir error: "},
      {"absolute link to an outside folder",
       [this](const fs::path& r) { link((base() / "outside").string(), r / "out"); },
       "{base}/root/out/x.txt", "{base}/root", "Mkdir error: "},
      {"link to an outside file",
       [](const fs::path& r) { link("../outside/victim.txt", r / "victim"); }, "{base}/root/victim",
       "{base}/root", "Open error: "},
      {"append through a link to an outside file",
       [](const fs::path& r) { link("../outside/victim.txt", r / "victim"); }, "{base}/root/victim",
       "{base}/root", "Open error: ", platform::WriteMode::append},
      {"dangling link pointing out",
       [](const fs::path& r) { link("../outside/new.txt", r / "dangling"); },
       "{base}/root/dangling", "{base}/root", "Open error: "},
      {"linked parent folder with more folders below",
       [](const fs::path& r) { link("../outside", r / "sub"); }, "{base}/root/sub/deeper/x.txt",
       "{base}/root", "Mkdir error: "},
      {"link inside climbing out through a sibling",
       [](const fs::path& r) { link("real/../../outside", r / "climb"); },
       "{base}/root/climb/x.txt", "{base}/root", "Mkdir error: "},
      {"a file as the root",
       {},
       "{base}/outside/victim.txt/x",
       "{base}/outside/victim.txt",
       "Allowed root error: could not open project folder '{base}/outside/victim.txt': Not a "
       "directory"},
      {"a missing root",
       {},
       "{base}/missing/x",
       "{base}/missing",
       "Allowed root error: could not open project folder '{base}/missing': No such file or "
       "directory"},
  };
  for (const Attack& attack : attacks) {
    SCOPED_TRACE(attack.name);
    // Rebuilds the root for every case so that links planted by an earlier one cannot affect it.
    // remove_all deletes links themselves and leaves their targets alone.
    fs::remove_all(root());
    fs::create_directories(root() / "real");
    if (attack.plant)
      attack.plant(root());
    // Taken after planting, so any difference found later comes from the write alone.
    const auto before = outside_root();
    auto answer = write(expand(attack.path), expand(attack.root), attack.mode);
    // A write that succeeds ends the whole test here, so the remaining cases are not run.
    ASSERT_FALSE(answer);
    const std::string expected = expand(attack.error);
    // A trailing ": " marks an expected text that is only a prefix; what follows it is left open
    // and printed if the check fails.
    if (expected.ends_with(": "))
      EXPECT_TRUE(answer.error().starts_with(expected)) << answer.error();
    else
      EXPECT_EQ(answer.error(), expected);
    EXPECT_EQ(outside_root(), before);
  }
}

TEST_F(ConfinedWrite, WritesBeneathTheRootCreatingFolders) {
  const auto before = outside_root();
  // Neither a nor b exists yet, so the write has to create both.
  ASSERT_TRUE(write((root() / "a" / "b" / "c.txt").string(), root().string()));
  EXPECT_EQ(temp_.read("root/a/b/c.txt"), "written");
  // Separators and dot steps are normalised away in both texts.
  ASSERT_TRUE(write(root().string() + "//./a/./d.txt", root().string() + "/./"));
  EXPECT_EQ(temp_.read("root/a/d.txt"), "written");
  // A link that stays inside the root may be used.
  link("real", root() / "alias");
  ASSERT_TRUE(write((root() / "alias" / "x.txt").string(), root().string()));
  ASSERT_TRUE(
      write((root() / "alias" / "x.txt").string(), root().string(), platform::WriteMode::append));
  // The first write truncates and the second appends, so "written" stands there twice, in the
  // folder that the link names.
  EXPECT_EQ(temp_.read("root/real/x.txt"), "writtenwritten");
  EXPECT_EQ(outside_root(), before);
}

TEST_F(ConfinedWrite, BlankRootIsNoConfinement) {
  fs::create_directories(base() / "cwd");
  // The working folder belongs to the whole process, so it is put back before the first assertion,
  // which could otherwise leave the test early with it still changed.
  const fs::path previous = fs::current_path();
  fs::current_path(base() / "cwd");
  // The root consists only of white space, including the non-ASCII space U+3000, and counts as
  // blank. The relative path, refused under a real root, is then taken from the working folder.
  auto relative =
      write_project_file({.path = "rel/x.txt", .content = "plain", .allowed_root = " \t\n\u3000"},
                         platform::WriteMode::truncate, state_);
  fs::current_path(previous);
  ASSERT_TRUE(relative) << relative.error();
  EXPECT_EQ(temp_.read("cwd/rel/x.txt"), "plain");
  // Unconfined, a path may name anything, outside included.
  ASSERT_TRUE(write_project_file(
      {.path = (base() / "outside" / "x.txt").string(), .content = "plain", .allowed_root = ""},
      platform::WriteMode::truncate, state_));
  EXPECT_EQ(temp_.read("outside/x.txt"), "plain");
}

// Another thread keeps exchanging a folder inside the root with a link to
// the outside folder while writes into that folder and below it run. A
// check-then-open implementation loses this race within a few hundred
// attempts; resolution beneath the root's handle never does.
TEST_F(ConfinedWrite, FolderSwappedForALinkWhileWritesRun) {
  fs::create_directories(root() / "swap");
  // Both names lie in the same folder, so the relative target still points to outside after the
  // link has changed places with swap.
  link("../outside", root() / "swap-link");
  const auto before = outside_root();
  const std::string swap = (root() / "swap").string();
  const std::string swap_link = (root() / "swap-link").string();

  std::atomic<bool> stop{false};
  std::atomic<long> swaps{0};
  std::thread swapper([&] {
    while (!stop) {
      // RENAME_EXCHANGE swaps the two names in one atomic step, so swap always exists and is
      // either the real folder or the link, with no gap between them.
      if (::syscall(SYS_renameat2, AT_FDCWD, swap.c_str(), AT_FDCWD, swap_link.c_str(),
                    RENAME_EXCHANGE) == 0)
        ++swaps;
    }
  });
  constexpr int kAttempts = 5000;
  int written = 0;
  int refused = 0;
  for (int i = 0; i < kAttempts; ++i) {
    // Even rounds open a file directly in the swapped folder; odd rounds name folders below it
    // that may need creating first, so both steps are raced.
    const std::string path = i % 2 == 0 ? swap + "/x.txt" : swap + "/new/deeper/y.txt";
    // Either outcome is acceptable, since it depends on which of the two swap is at that moment.
    if (write(path, root().string()))
      ++written;
    else
      ++refused;
  }
  // The thread loops until it sees this flag, so join() would never return without it. No fatal
  // assertion may stand between starting and joining the thread, because destroying a joinable
  // std::thread ends the program.
  stop = true;
  swapper.join();
  // Without at least one swap there was no race, and without one successful write the test would
  // pass even if everything were refused.
  EXPECT_GT(swaps.load(), 0);
  EXPECT_GT(written, 0);
  EXPECT_EQ(outside_root(), before) << written << " written, " << refused << " refused";
}

}  // namespace
}  // namespace quillon
