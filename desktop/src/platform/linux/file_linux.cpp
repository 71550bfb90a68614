/*
 * Reads, writes, links and removes files through POSIX calls, returning failures as operating
 * system errors. Both readers share open_regular_file, and both writers share write_all. For a
 * durable replacement the caller first writes a new file with write_new_file_durably, then puts it
 * in place with rename_replacing or hard_link_no_replace, which also sync the target's folder.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "platform/file.hpp"
#include "platform/linux/system_call.hpp"
#include "platform/owned_fd.hpp"

namespace quillon::platform {
namespace {

// A single write may take only part of the data, so the rest is offered again. A write of zero
// bytes becomes EIO, since repeating it could loop forever.
OsStatus write_all(int fd, std::span<const std::uint8_t> data) {
  while (!data.empty()) {
    const ssize_t written =
        retry_on_interrupt([&] { return ::write(fd, data.data(), data.size()); });
    if (written < 0)
      return last_os_error();
    if (written == 0)
      return std::unexpected(os_error(EIO));
    data = data.subspan(static_cast<std::size_t>(written));
  }
  return {};
}

// A new name is stored in the folder, so the folder needs its own fsync for the name to survive a
// crash. A bare name such as "a.txt" has an empty parent and means the current folder.
void sync_folder_of(const std::filesystem::path& path) {
  std::filesystem::path folder = path.parent_path();
  if (folder.empty())
    folder = ".";
  OwnedFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // Best effort: the rename itself has already happened and is visible.
  if (fd)
    ::fsync(fd.get());
}

// A regular file opened for reading, with its status. Non-blocking, so
// that opening a pipe does not wait for a writer; the type check then
// refuses it (EISDIR for a folder, EINVAL for anything else).
struct OpenedFile {
  OwnedFd fd;
  struct stat info;
};

OsResult<OpenedFile> open_regular_file(const std::filesystem::path& path, int extra_flags) {
  OpenedFile file{OwnedFd(retry_on_interrupt([&] {
                    return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | extra_flags);
                  })),
                  {}};
  if (!file.fd)
    return last_os_error();
  // The status comes from the open descriptor, not the path, so the checks apply to the very file
  // that is read later.
  if (::fstat(file.fd.get(), &file.info) != 0)
    return last_os_error();
  if (S_ISDIR(file.info.st_mode))
    return std::unexpected(os_error(EISDIR));
  if (!S_ISREG(file.info.st_mode))
    return std::unexpected(os_error(EINVAL));
  return file;
}

}  // namespace

// Returns the whole file or EFBIG, never a shortened text. With FollowLinks::no a symbolic link as
// the last path component fails the open; links in earlier folders are still followed.
OsResult<std::string> read_small_file(const std::filesystem::path& path, std::size_t limit,
                                      FollowLinks follow) {
  auto opened = open_regular_file(path, follow == FollowLinks::no ? O_NOFOLLOW : 0);
  if (!opened)
    return std::unexpected(opened.error());
  const OwnedFd& fd = opened->fd;
  const struct stat& info = opened->info;
  if (static_cast<std::uintmax_t>(info.st_size) > limit)
    return std::unexpected(os_error(EFBIG));
  // One byte more than allowed tells a file that grew since the size check.
  std::string text(std::min<std::size_t>(limit + 1, static_cast<std::size_t>(info.st_size) + 4096),
                   '\0');
  std::size_t length = 0;
  for (;;) {
    // A read into a full buffer would return 0 and look like the end of the file, so room is made
    // first. With limit 100 and a 40-byte file the buffer starts at 101 bytes; filling it proves
    // that the file has grown past the limit.
    if (length == text.size()) {
      if (length > limit)
        return std::unexpected(os_error(EFBIG));
      text.resize(std::min(limit + 1, text.size() * 2));
    }
    const ssize_t got = retry_on_interrupt(
        [&] { return ::read(fd.get(), text.data() + length, text.size() - length); });
    if (got < 0)
      return last_os_error();
    if (got == 0)
      break;
    length += static_cast<std::size_t>(got);
  }
  if (length > limit)
    return std::unexpected(os_error(EFBIG));
  text.resize(length);
  return text;
}

// The data is synced before the caller can rename the file, so the final name does not come to
// point at unwritten contents after a crash. On a failure after the open the partial file stays,
// and removing it is up to the caller.
OsStatus write_new_file_durably(const std::filesystem::path& path,
                                std::span<const std::uint8_t> data) {
  // O_EXCL together with O_NOFOLLOW refuses any existing entry, including a
  // symbolic link planted at the temporary name.
  OwnedFd fd(retry_on_interrupt([&] {
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  }));
  if (!fd)
    return last_os_error();
  if (auto written = write_all(fd.get(), data); !written)
    return written;
  if (::fsync(fd.get()) != 0)
    return last_os_error();
  return fd.close();
}

// The rename swaps the name in one step, so readers find either the old file or the new one. Both
// paths must be on the same file system.
OsStatus rename_replacing(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0)
    return last_os_error();
  sync_folder_of(to);
  return {};
}

// Fails with EEXIST if `to` is already there, and leaves `from` in place on success.
OsStatus hard_link_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::link(from.c_str(), to.c_str()) != 0)
    return last_os_error();
  sync_folder_of(to);
  return {};
}

void remove_file_quietly(const std::filesystem::path& path) noexcept {
  ::unlink(path.c_str());
}

// Each piece is full except possibly the last: 7 bytes with chunk 3 arrive as 3, 3 and 1. An empty
// file causes no call. The buffer is reused, so `consume` must not keep the span, and pieces
// handed over before a read error are not taken back.
OsStatus read_file_in_chunks(const std::filesystem::path& path, std::size_t chunk,
                             const std::function<void(std::span<const std::uint8_t>)>& consume) {
  auto opened = open_regular_file(path, 0);
  if (!opened)
    return std::unexpected(opened.error());
  const OwnedFd& fd = opened->fd;
  std::vector<std::uint8_t> piece(std::max<std::size_t>(chunk, 1));
  for (;;) {
    // Fill the piece completely unless the file ends: short reads would
    // otherwise break the caller's alignment (base64 needs multiples of 3).
    std::size_t filled = 0;
    bool ended = false;
    while (filled < piece.size()) {
      const ssize_t got = retry_on_interrupt(
          [&] { return ::read(fd.get(), piece.data() + filled, piece.size() - filled); });
      if (got < 0)
        return last_os_error();
      if (got == 0) {
        ended = true;
        break;
      }
      filled += static_cast<std::size_t>(got);
    }
    if (filled > 0)
      consume(std::span<const std::uint8_t>(piece.data(), filled));
    if (ended)
      return {};
  }
}

// Writes into the existing file, so its permissions and hard links stay and a symbolic link is
// followed. The old contents are gone once the open succeeds, and a later failure leaves the file
// incomplete. Nothing is synced here.
OsStatus replace_file_contents(const std::filesystem::path& path,
                               std::span<const std::uint8_t> data) {
  OwnedFd fd(retry_on_interrupt(
      [&] { return ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644); }));
  if (!fd)
    return last_os_error();
  if (auto written = write_all(fd.get(), data); !written)
    return written;
  return fd.close();
}

// A missing file counts as success. lstat does not follow links, so a link to a folder is itself
// removed rather than refused as a folder.
OsStatus remove_file_if_present(const std::filesystem::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
    return std::unexpected(os_error(EISDIR));
  if (::unlink(path.c_str()) != 0 && errno != ENOENT)
    return last_os_error();
  return {};
}

}  // namespace quillon::platform
