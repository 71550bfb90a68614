/*
 * Installs an update into a user-local tree whose root holds one folder per version and a symbolic
 * link, current, to the one in use. find_user_local_install derives the root and the running
 * version from the program's path, and install_update_archive works from that result. The archive
 * is listed and checked through tar before anything is written, then unpacked into a temporary
 * folder that is renamed to its version. The link is switched after that, so a failure before the
 * switch leaves current as it was. Old versions are cleared last.
 */
#include "platform/self_update.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/uuid.hpp"
#include "platform/file.hpp"
#include "platform/linux/system_call.hpp"
#include "platform/owned_fd.hpp"

extern char** environ;

namespace quillon::platform {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kProgramName = "quillon-desktop";
// A listing longer than this is not an install tree.
constexpr std::size_t kMaxListingBytes = 4 * 1024 * 1024;

// The streams are kept apart because out is parsed as a listing, while err only supplies the text
// of a failure.
struct ProgramOutput {
  std::string out;
  std::string err;
};

// Runs `arguments` (a fixed argument vector, no shell) with standard input
// from /dev/null, collecting its output up to a bound, and waits at most
// `limit` for it to end; one that overruns is killed. Fails unless it exits
// with status 0; the error carries the end of its error output.
Result<ProgramOutput> run_program(const std::vector<std::string>& arguments,
                                  std::chrono::seconds limit) {
  const std::string& name = arguments.front();
  std::vector<char*> argv;
  for (const std::string& argument : arguments)
    argv.push_back(const_cast<char*>(argument.c_str()));
  // execvp-style calls need the closing null. The pointers borrow from `arguments`, which outlives
  // the spawn.
  argv.push_back(nullptr);

  std::array<int, 2> out_pipe{-1, -1};
  std::array<int, 2> err_pipe{-1, -1};
  // Close-on-exec keeps the pipe's own descriptors out of the new program; only the copies made on
  // 1 and 2 reach it.
  if (::pipe2(out_pipe.data(), O_CLOEXEC) != 0)
    return fail(name + ": " + os_error_text(errno));
  OwnedFd out_read(out_pipe[0]), out_write(out_pipe[1]);
  if (::pipe2(err_pipe.data(), O_CLOEXEC) != 0)
    return fail(name + ": " + os_error_text(errno));
  OwnedFd err_read(err_pipe[0]), err_write(err_pipe[1]);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_write.get(), 1);
  posix_spawn_file_actions_adddup2(&actions, err_write.get(), 2);
  pid_t pid = -1;
  const int spawned = ::posix_spawnp(&pid, name.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent's write ends must go before reading starts: while one is open, the pipe never
  // reports its end and the loop would run until the deadline.
  out_write = OwnedFd();
  err_write = OwnedFd();
  if (spawned != 0)
    return fail(name + ": " + os_error_text(spawned));

  ProgramOutput output;
  bool too_long = false;
  bool overran = false;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::array<pollfd, 2> fds{pollfd{out_read.get(), POLLIN, 0}, pollfd{err_read.get(), POLLIN, 0}};
  // Runs parallel to `fds`: index 0 is standard output, index 1 error output.
  std::array<std::string*, 2> into{&output.out, &output.err};
  int open_pipes = 2;
  while (open_pipes > 0) {
    // Recomputed on every round, so the limit covers the whole run and not each wait for output.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      overran = true;
      break;
    }
    const int ready = retry_on_interrupt(
        [&] { return ::poll(fds.data(), fds.size(), static_cast<int>(left.count())); });
    if (ready < 0)
      break;
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0)
        continue;
      char buffer[65536];
      const ssize_t got =
          retry_on_interrupt([&] { return ::read(fds[i].fd, buffer, sizeof buffer); });
      if (got <= 0) {
        // poll skips a negative descriptor, which retires this pipe while the other is still read.
        fds[i].fd = -1;
        --open_pipes;
        continue;
      }
      // Checked before appending and for each stream on its own, so neither text grows past the
      // bound.
      if (into[i]->size() + static_cast<std::size_t>(got) > kMaxListingBytes) {
        too_long = true;
        fds[i].fd = -1;
        --open_pipes;
        continue;
      }
      into[i]->append(buffer, static_cast<std::size_t>(got));
    }
    if (too_long)
      break;
  }
  if (overran || too_long)
    ::kill(pid, SIGKILL);
  int status = 0;
  // Also needed after a kill, since an ended child stays a zombie until it is collected. The
  // reasons for the kill are therefore reported only below.
  if (retry_on_interrupt([&] { return ::waitpid(pid, &status, 0); }) < 0)
    return fail(name + ": " + os_error_text(errno));
  if (overran)
    return fail(name + ": did not finish in time");
  if (too_long)
    return fail(name + ": too much output");
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    // Keeps the last line only: "a\nb\n" loses its final newline, then everything up to the last
    // remaining one, which leaves "b".
    std::string_view detail = output.err;
    while (!detail.empty() && detail.back() == '\n')
      detail.remove_suffix(1);
    if (const std::size_t line = detail.rfind('\n'); line != std::string_view::npos)
      detail.remove_prefix(line + 1);
    return fail(name + " failed" + (detail.empty() ? "" : ": " + std::string(detail)));
  }
  return output;
}

// The views point into `text`, which must outlive them. A final newline adds no empty line
// ("a\nb\n" gives two), but an empty line in the middle is kept, so positions still match between
// two listings.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    lines.push_back(text.substr(0, end));
    if (end == std::string_view::npos)
      break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// Whether an entry name stays inside the folder it is unpacked into.
bool is_contained_name(std::string_view name) {
  // Compares whole path components: "a/../b" is refused, "a..b/c" is accepted. An absolute name is
  // refused outright.
  if (name.empty() || name.front() == '/')
    return false;
  while (!name.empty()) {
    const std::size_t slash = name.find('/');
    if (name.substr(0, slash) == "..")
      return false;
    if (slash == std::string_view::npos)
      break;
    name.remove_prefix(slash + 1);
  }
  return true;
}

// Lists the archive twice, names and then types, and refuses it unless
// every entry is a plain file or folder with a name that stays inside.
Status check_archive_listing(const fs::path& archive, std::chrono::seconds limit) {
  // The escape style writes a newline inside a name as \n, so each entry stays on one line and the
  // two listings can be paired by position.
  const std::vector<std::string> common = {"tar", "--list", "--gzip", "--quoting-style=escape",
                                           "--file=" + archive.string()};
  auto names = run_program(common, limit);
  if (!names)
    return fail("cannot read the update archive: " + names.error());
  std::vector<std::string> verbose = common;
  // Goes in after "--list". A verbose line begins with the entry's type, as in ls: '-' for a file,
  // 'd' for a folder, 'l' for a symbolic link.
  verbose.insert(verbose.begin() + 2, "--verbose");
  auto details = run_program(verbose, limit);
  if (!details)
    return fail("cannot read the update archive: " + details.error());
  const auto name_lines = lines_of(names->out);
  const auto detail_lines = lines_of(details->out);
  // Unequal counts would pair a name with another entry's type, so nothing is concluded from them.
  if (name_lines.empty() || name_lines.size() != detail_lines.size())
    return fail("the update archive's listing is not usable");
  for (std::size_t i = 0; i < name_lines.size(); ++i) {
    if (!is_contained_name(name_lines[i]))
      return fail("the update archive has an entry outside its folder");
    const char type = detail_lines[i].empty() ? '?' : detail_lines[i].front();
    if (type != '-' && type != 'd')
      return fail("the update archive has an entry that is not a plain file or folder");
  }
  return {};
}

// The version becomes a single path component under the root. "current" is reserved for the link,
// and a leading dot for temporary folders such as ".partial-...".
bool is_version_folder_name(std::string_view version) {
  return !version.empty() && version != "." && version != ".." &&
         version.find('/') == std::string_view::npos && !version.starts_with('.') &&
         version != "current";
}

}  // namespace

// Expects <root>/<version>/bin/quillon-desktop with a link <root>/current. The path is split as
// text and no link in it is followed: /home/u/q/1.2/bin/quillon-desktop gives root /home/u/q and
// running version "1.2".
Result<UserLocalInstall> find_user_local_install(const fs::path& program) {
  const fs::path bin = program.parent_path();
  const fs::path version_folder = bin.parent_path();
  const fs::path root = version_folder.parent_path();
  std::error_code error;
  const bool user_local = program.is_absolute() && program.filename() == kProgramName &&
                          bin.filename() == "bin" && !root.empty() &&
                          fs::is_symlink(fs::symlink_status(root / "current", error));
  if (!user_local) {
    const std::string where = program.string();
    if (where.starts_with("/usr/") || where.starts_with("/opt/")) {
      return fail("Quillon Desktop is installed system-wide (" + where +
                  "); the system's package manager updates it.");
    }
    return fail("Quillon Desktop at " + where +
                " is not a user-local install; a new build (or the package manager that "
                "installed it) updates it.");
  }
  return UserLocalInstall{.root = root, .running_version = version_folder.filename().string()};
}

Status install_update_archive(const UserLocalInstall& install, const fs::path& archive,
                              const std::string& version, std::chrono::seconds tar_limit) {
  if (!is_version_folder_name(version))
    return fail("the update's version cannot name a folder");
  // The target folder is deleted further down, so this check is what keeps the running version's
  // files in place.
  if (version == install.running_version)
    return fail("this version is already running");
  if (Status listed = check_archive_listing(archive, tar_limit); !listed)
    return listed;

  // Lies inside the root so that the later rename stays within one folder; the random part keeps
  // attempts from sharing a name.
  const fs::path partial = install.root / (".partial-" + Uuid::new_v4().hyphenated());
  std::error_code error;
  // create_directory returns false without an error when the folder already exists, so both
  // results are tested.
  if (!fs::create_directory(partial, error) || error)
    return fail("cannot prepare " + partial.string() + ": " + error.message());
  // Used for failures while the partial folder still has its temporary name. Removal errors are
  // dropped so that the first reason is the one reported.
  auto discard = [&](std::string reason) -> Status {
    std::error_code ignored;
    fs::remove_all(partial, ignored);
    return fail(std::move(reason));
  };
  if (auto unpacked = run_program({"tar", "--extract", "--gzip", "--no-same-owner",
                                   "--file=" + archive.string(), "--directory=" + partial.string()},
                                  tar_limit);
      !unpacked) {
    return discard("cannot unpack the update: " + unpacked.error());
  }
  struct stat program {};
  const fs::path unpacked_program = partial / "bin" / kProgramName;
  // lstat does not follow links, so a link in the program's place is refused, as is a file its
  // owner cannot execute.
  if (::lstat(unpacked_program.c_str(), &program) != 0 || !S_ISREG(program.st_mode) ||
      (program.st_mode & S_IXUSR) == 0) {
    return discard("the update has no program");
  }

  // A folder of this version left by an earlier attempt is not running
  // (the running version is another), so it is replaced.
  const fs::path target = install.root / version;
  // A missing target is not an error for remove_all, so a first install of this version passes.
  fs::remove_all(target, error);
  if (error)
    return discard("cannot replace " + target.string() + ": " + error.message());
  fs::rename(partial, target, error);
  if (error)
    return discard("cannot move the update into place: " + error.message());

  // The switch: a new relative link renamed over `current` in one step.
  const fs::path link = install.root / ("current.tmp-" + Uuid::new_v4().hyphenated());
  // The link holds the bare version, for example "1.3", which resolves against the root and stays
  // valid if the whole tree is moved. It gets a temporary name because creating a link fails where
  // one already exists.
  fs::create_directory_symlink(version, link, error);
  if (error)
    return fail("cannot switch to the update: " + error.message());
  if (auto renamed = rename_replacing(link, install.root / "current"); !renamed) {
    remove_file_quietly(link);
    return fail("cannot switch to the update: " + renamed.error().message());
  }

  // Older versions and the leftovers of interrupted attempts go; the
  // running one stays until the next update.
  for (const auto& entry : fs::directory_iterator(install.root, error)) {
    const std::string name = entry.path().filename().string();
    const bool leftover = name.starts_with(".partial-") || name.starts_with("current.tmp-");
    // Only folders starting with a digit count as versions, so other contents of the root are left
    // alone. With 1.2 running and 1.3 just installed, 1.1 is removed and both of those stay.
    // is_directory follows links, hence the separate symlink test.
    const bool other_version = is_version_folder_name(name) && name.front() >= '0' &&
                               name.front() <= '9' && name != version &&
                               name != install.running_version && entry.is_directory(error) &&
                               !entry.is_symlink(error);
    if (leftover || other_version) {
      // The switch has already succeeded, so a failed removal does not fail the update; the next
      // install tries these names again.
      std::error_code ignored;
      fs::remove_all(entry.path(), ignored);
    }
  }
  return {};
}

}  // namespace quillon::platform
