#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/os_error.hpp"
#include "platform/owned_fd.hpp"

// The file-system operations behind project file requests: metadata, reading
// and writing through a descriptor, files created beneath an open folder
// without leaving it, removal of whole trees and directory listings. Every
// failure keeps its error number; a path holding a NUL character fails with
// std::errc::invalid_argument instead of being cut short at it.
namespace quillon::platform {

enum class FileKind : std::uint8_t { regular, directory, other };

struct FileMetadata {
  FileKind kind;
  std::uint64_t size;  // bytes, as the file system reports them
};

// Metadata of the file a path names, following symbolic links.
OsResult<FileMetadata> file_metadata(const std::filesystem::path& path);

// Opens a file for reading. The open never waits: a pipe without a writer
// does not block it (reading such a file then fails instead).
OsResult<OwnedFd> open_for_reading(const std::filesystem::path& path);

// Reads what is available into `buffer`; 0 means the end of the file.
OsResult<std::size_t> read_some(const OwnedFd& file, std::span<char> buffer);

enum class WriteMode : std::uint8_t {
  truncate,  // create, or cut an existing file to nothing
  append,    // create, or write after the existing content
};

// Opens (creating when absent) a file for writing, following symbolic links.
OsResult<OwnedFd> open_for_writing(const std::filesystem::path& path, WriteMode mode);

// Creates every missing folder of `folder`, like mkdir -p.
OsStatus create_directories(const std::filesystem::path& folder);

// Writes every byte.
OsStatus write_all(const OwnedFd& file, std::span<const std::uint8_t> bytes);

// A folder opened as a handle that later operations resolve beneath. The
// path itself is followed like any path; everything resolved beneath the
// handle stays inside the folder it names.
OsResult<OwnedFd> open_directory_handle(const std::filesystem::path& folder);

// Creates the missing folders `names[0]`, `names[0]/names[1]`, … beneath
// `root`, one at a time. Every step is resolved beneath the root: a `..`
// step, an absolute symbolic link or a relative one that climbs out of the
// root fails with std::errc::cross_device_link, also when the tree is changed
// while the folders are being made.
OsStatus create_directories_beneath(const OwnedFd& root, std::span<const std::string> names);

// Opens (creating when absent) the file `names` joined by separators beneath
// `root`, resolved in one step that cannot leave the root (same errors as
// above); a dangling symbolic link out of the root is not created through.
OsResult<OwnedFd> open_for_writing_beneath(const OwnedFd& root, std::span<const std::string> names,
                                           WriteMode mode);

// Removes what `path` names: a folder with everything in it, or a single
// entry (a file, or a symbolic link itself, never what it points to).
// Symbolic links inside the tree are removed as links; the removal never
// follows one out of the tree. Works without recursion, so the depth of the
// tree costs no stack.
OsStatus remove_tree(const std::filesystem::path& path);

// The entries of one folder, in the order the file system returns them,
// without "." and "..". Names are the raw bytes of the file system.
class DirectoryReader {
 public:
  static OsResult<DirectoryReader> open(const std::filesystem::path& folder);

  // Reads an already open folder.
  explicit DirectoryReader(OwnedFd folder) : folder_(std::move(folder)) {}

  // The next name, or nothing at the end.
  OsResult<std::optional<std::string>> next();

  // Starts again from the first entry.
  OsStatus rewind();

  const OwnedFd& folder() const { return folder_; }

 private:
  OwnedFd folder_;
  std::vector<char> buffer_;
  std::size_t offset_ = 0;  // next record in buffer_
  std::size_t filled_ = 0;  // bytes of records in buffer_
};

}  // namespace quillon::platform
