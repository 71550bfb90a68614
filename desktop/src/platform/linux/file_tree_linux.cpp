#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>

#include "platform/file_tree.hpp"
#include "platform/linux/system_call.hpp"

namespace quillon::platform {
namespace {

// Resolution beneath a folder: no step may leave it (`..` above it, an
// absolute path, a symbolic link whose target is outside), and the
// /proc-style links that jump anywhere are refused outright. The kernel
// checks this during the one walk that also opens the file, so a tree that
// changes meanwhile cannot redirect the open.
constexpr std::uint64_t kBeneath = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;

// openat2 answers EAGAIN when a rename elsewhere on the file system raced
// with a walk that must stay beneath its folder; the walk is then safe to
// repeat.
constexpr int kRenameRaceRetries = 64;

OsResult<const char*> c_path(const std::string& path) {
  if (path.find('\0') != std::string::npos)
    return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  return path.c_str();
}

OsResult<OwnedFd> open_beneath(const OwnedFd& root, const std::string& relative, int flags,
                               mode_t mode) {
  auto name = c_path(relative);
  if (!name)
    return std::unexpected(name.error());
  open_how how{};
  how.flags = static_cast<std::uint64_t>(flags);
  // The kernel refuses a mode without O_CREAT.
  how.mode = (flags & O_CREAT) != 0 ? mode : 0;
  how.resolve = kBeneath;
  for (int attempt = 0;; ++attempt) {
    const long fd = retry_on_interrupt(
        [&] { return ::syscall(SYS_openat2, root.get(), *name, &how, sizeof(how)); });
    if (fd >= 0)
      return OwnedFd(static_cast<int>(fd));
    if (errno != EAGAIN || attempt == kRenameRaceRetries)
      return last_os_error();
  }
}

int write_flags(WriteMode mode) {
  const int common = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY;
  return mode == WriteMode::append ? common | O_APPEND : common | O_TRUNC;
}

std::string joined(std::span<const std::string> names) {
  std::string path;
  for (const std::string& name : names) {
    if (!path.empty())
      path += '/';
    path += name;
  }
  return path;
}

}  // namespace

OsResult<FileMetadata> file_metadata(const std::filesystem::path& path) {
  auto name = c_path(path.native());
  if (!name)
    return std::unexpected(name.error());
  struct stat info {};
  if (::stat(*name, &info) != 0)
    return last_os_error();
  const FileKind kind = S_ISREG(info.st_mode)   ? FileKind::regular
                        : S_ISDIR(info.st_mode) ? FileKind::directory
                                                : FileKind::other;
  return FileMetadata{kind, static_cast<std::uint64_t>(info.st_size)};
}

OsResult<OwnedFd> open_for_reading(const std::filesystem::path& path) {
  auto name = c_path(path.native());
  if (!name)
    return std::unexpected(name.error());
  OwnedFd fd(retry_on_interrupt(
      [&] { return ::open(*name, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK); }));
  if (!fd)
    return last_os_error();
  return fd;
}

OsResult<std::size_t> read_some(const OwnedFd& file, std::span<char> buffer) {
  const ssize_t got =
      retry_on_interrupt([&] { return ::read(file.get(), buffer.data(), buffer.size()); });
  if (got < 0)
    return last_os_error();
  return static_cast<std::size_t>(got);
}

OsResult<OwnedFd> open_for_writing(const std::filesystem::path& path, WriteMode mode) {
  auto name = c_path(path.native());
  if (!name)
    return std::unexpected(name.error());
  OwnedFd fd(retry_on_interrupt([&] { return ::open(*name, write_flags(mode), 0666); }));
  if (!fd)
    return last_os_error();
  return fd;
}

OsStatus create_directories(const std::filesystem::path& folder) {
  if (auto name = c_path(folder.native()); !name)
    return std::unexpected(name.error());
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error)
    return std::unexpected(error);
  return {};
}

OsStatus write_all(const OwnedFd& file, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t written =
        retry_on_interrupt([&] { return ::write(file.get(), bytes.data(), bytes.size()); });
    if (written < 0)
      return last_os_error();
    if (written == 0)
      return std::unexpected(os_error(EIO));
    bytes = bytes.subspan(static_cast<std::size_t>(written));
  }
  return {};
}

OsResult<OwnedFd> open_directory_handle(const std::filesystem::path& folder) {
  auto name = c_path(folder.native());
  if (!name)
    return std::unexpected(name.error());
  OwnedFd fd(retry_on_interrupt([&] { return ::open(*name, O_PATH | O_DIRECTORY | O_CLOEXEC); }));
  if (!fd)
    return last_os_error();
  return fd;
}

OsStatus create_directories_beneath(const OwnedFd& root, std::span<const std::string> names) {
  // Each folder is made with mkdirat in the descriptor of its parent, which
  // was itself opened beneath the root; mkdirat never follows a link at the
  // name it creates. Every later step is resolved from the root again, so a
  // folder swapped for a link meanwhile is caught by that walk.
  OwnedFd parent;
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string prefix = joined(names.first(i + 1));
    constexpr int kFolder = O_PATH | O_DIRECTORY | O_CLOEXEC;
    auto opened = open_beneath(root, prefix, kFolder, 0);
    if (!opened && opened.error() == std::errc::no_such_file_or_directory) {
      auto name = c_path(names[i]);
      if (!name)
        return std::unexpected(name.error());
      const int at = parent ? parent.get() : root.get();
      if (::mkdirat(at, *name, 0777) != 0 && errno != EEXIST)
        return last_os_error();
      opened = open_beneath(root, prefix, kFolder, 0);
    }
    if (!opened)
      return std::unexpected(opened.error());
    parent = std::move(*opened);
  }
  return {};
}

OsResult<OwnedFd> open_for_writing_beneath(const OwnedFd& root, std::span<const std::string> names,
                                           WriteMode mode) {
  return open_beneath(root, joined(names), write_flags(mode), 0666);
}

OsResult<DirectoryReader> DirectoryReader::open(const std::filesystem::path& folder) {
  auto name = c_path(folder.native());
  if (!name)
    return std::unexpected(name.error());
  OwnedFd fd(retry_on_interrupt([&] { return ::open(*name, O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
  if (!fd)
    return last_os_error();
  return DirectoryReader(std::move(fd));
}

OsResult<std::optional<std::string>> DirectoryReader::next() {
  constexpr std::size_t kBufferBytes = 32 * 1024;
  for (;;) {
    if (offset_ >= filled_) {
      buffer_.resize(kBufferBytes);
      const ssize_t got = retry_on_interrupt(
          [&] { return ::getdents64(folder_.get(), buffer_.data(), buffer_.size()); });
      if (got < 0)
        return last_os_error();
      if (got == 0)
        return std::nullopt;
      offset_ = 0;
      filled_ = static_cast<std::size_t>(got);
    }
    // Records are read field by field: the kernel packs them into the
    // buffer, whose own alignment the compiler cannot assume.
    const char* record = buffer_.data() + offset_;
    unsigned short length = 0;
    std::memcpy(&length, record + offsetof(struct dirent64, d_reclen), sizeof(length));
    if (length == 0 || offset_ + length > filled_)
      return std::unexpected(os_error(EIO));
    offset_ += length;
    const char* name = record + offsetof(struct dirent64, d_name);
    const std::size_t room = length - offsetof(struct dirent64, d_name);
    const std::string entry(name, ::strnlen(name, room));
    if (entry == "." || entry == "..")
      continue;
    return entry;
  }
}

OsStatus DirectoryReader::rewind() {
  if (::lseek(folder_.get(), 0, SEEK_SET) < 0)
    return last_os_error();
  offset_ = 0;
  filled_ = 0;
  return {};
}

OsStatus remove_tree(const std::filesystem::path& path) {
  auto top_name = c_path(path.native());
  if (!top_name)
    return std::unexpected(top_name.error());
  struct stat info {};
  if (::lstat(*top_name, &info) != 0)
    return last_os_error();
  if (!S_ISDIR(info.st_mode)) {
    if (::unlink(*top_name) != 0)
      return last_os_error();
    return {};
  }

  // O_NOFOLLOW on every folder opened: a folder replaced by a link while the
  // removal runs fails the open instead of leading the removal elsewhere.
  constexpr int kFolder = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  // Folders whose entries are still being removed, outermost first; each
  // level is one open descriptor, and the loop below needs no recursion.
  struct Level {
    DirectoryReader reader;
    std::string name;  // in the level above; empty for the top
    bool removed_any = false;
    int passes = 0;
  };
  // A folder whose listing keeps changing under the removal gets a few more
  // passes; after that rmdir reports what is left.
  constexpr int kMaxPasses = 16;
  std::vector<Level> levels;
  {
    OwnedFd top(retry_on_interrupt([&] { return ::open(*top_name, kFolder); }));
    if (!top)
      return last_os_error();
    levels.push_back({DirectoryReader(std::move(top)), {}});
  }
  while (!levels.empty()) {
    Level& level = levels.back();
    auto entry = level.reader.next();
    if (!entry)
      return std::unexpected(entry.error());
    if (*entry) {
      const int at = level.reader.folder().get();
      const char* name = (*entry)->c_str();
      if (::unlinkat(at, name, 0) == 0) {
        level.removed_any = true;
        continue;
      }
      const int unlink_error = errno;
      if (unlink_error == ENOENT)
        continue;
      // Linux refuses to unlink a folder with EISDIR; POSIX allows EPERM.
      if (unlink_error != EISDIR && unlink_error != EPERM)
        return last_os_error();
      OwnedFd inner(retry_on_interrupt([&] { return ::openat(at, name, kFolder); }));
      if (!inner) {
        if (errno == ENOENT)
          continue;
        // Not a folder after all: the file could not be removed.
        if (errno == ENOTDIR || errno == ELOOP)
          return std::unexpected(os_error(unlink_error));
        return last_os_error();
      }
      level.removed_any = true;
      std::string inner_name = std::move(**entry);
      levels.push_back({DirectoryReader(std::move(inner)), std::move(inner_name)});
      continue;
    }
    // Entries not yet listed when others were removed may have been passed
    // over; a folder is only removed after a pass that found nothing.
    if (level.removed_any && ++level.passes < kMaxPasses) {
      level.removed_any = false;
      if (auto rewound = level.reader.rewind(); !rewound)
        return rewound;
      continue;
    }
    std::string name = std::move(level.name);
    levels.pop_back();
    if (levels.empty()) {
      if (::rmdir(*top_name) != 0)
        return last_os_error();
    } else if (::unlinkat(levels.back().reader.folder().get(), name.c_str(), AT_REMOVEDIR) != 0) {
      if (errno != ENOENT)
        return last_os_error();
    }
  }
  return {};
}

}  // namespace quillon::platform
