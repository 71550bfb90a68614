#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <system_error>

#include "platform/file_ops.hpp"
#include "platform/linux/os_error_linux.hpp"

namespace quillon::platform {
namespace {

// Closes the descriptor when it goes out of scope.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0)
      ::close(fd_);
  }
  int get() const { return fd_; }
  // Closes now and reports the failure; close can report a delayed write error.
  int close_reporting() {
    int result = ::close(fd_);
    fd_ = -1;
    return result;
  }

 private:
  int fd_;
};

Status write_all(int fd, std::span<const std::uint8_t> data) {
  while (!data.empty()) {
    ssize_t written = ::write(fd, data.data(), data.size());
    if (written < 0) {
      if (errno == EINTR)
        continue;
      return fail(os_error_text(errno));
    }
    if (written == 0)
      return fail("failed to write whole buffer");
    data = data.subspan(static_cast<std::size_t>(written));
  }
  return {};
}

void sync_folder_of(const std::filesystem::path& path) {
  std::filesystem::path folder = path.parent_path();
  if (folder.empty())
    folder = ".";
  FileDescriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // Best effort: the rename itself has already happened and is visible.
  if (fd.get() >= 0)
    ::fsync(fd.get());
}

}  // namespace

Status write_new_file_durably(const std::filesystem::path& path,
                              std::span<const std::uint8_t> data) {
  // O_EXCL together with O_NOFOLLOW refuses any existing entry, including a
  // symbolic link planted at the temporary name.
  FileDescriptor fd(
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (fd.get() < 0)
    return fail(os_error_text(errno));
  if (auto written = write_all(fd.get(), data); !written)
    return written;
  if (::fsync(fd.get()) != 0)
    return fail(os_error_text(errno));
  if (fd.close_reporting() != 0)
    return fail(os_error_text(errno));
  return {};
}

Status rename_replacing(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0)
    return fail(os_error_text(errno));
  sync_folder_of(to);
  return {};
}

Result<HardLinkOutcome> hard_link_no_replace(const std::filesystem::path& from,
                                             const std::filesystem::path& to) {
  if (::link(from.c_str(), to.c_str()) != 0) {
    if (errno == EEXIST)
      return HardLinkOutcome::target_exists;
    return fail(os_error_text(errno));
  }
  sync_folder_of(to);
  return HardLinkOutcome::linked;
}

void remove_file_quietly(const std::filesystem::path& path) noexcept {
  ::unlink(path.c_str());
}

}  // namespace quillon::platform
