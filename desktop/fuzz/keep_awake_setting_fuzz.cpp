// The keep-awake setting file as anything may have left it: read from a
// real file, it is the saved choice or, for anything unusable, true; and a
// saved choice reads back as itself.

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "fuzz_input.hpp"
#include "keep_awake/keep_awake_setting.hpp"

using namespace quillon;

namespace {

const std::filesystem::path& folder() {
  static const std::filesystem::path made = [] {
    // A memory-backed folder where there is one: the file is still a real
    // file, read through the same calls, at a fraction of a disk's cost.
    std::error_code error;
    const std::filesystem::path base = std::filesystem::is_directory("/dev/shm", error)
                                           ? std::filesystem::path("/dev/shm")
                                           : std::filesystem::temp_directory_path();
    std::filesystem::path path = base / ("quillon-keep-awake-fuzz-" + std::to_string(::getpid()));
    std::filesystem::create_directories(path);
    // The folder goes when the program ends normally (a replay, or a fuzzing
    // run that found nothing).
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(folder(), ignored);
    });
    return path;
  }();
  return made;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  {
    std::ofstream file(folder() / kKeepAwakeFileName, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  const bool enabled = read_keep_awake_setting(folder());
  if (!enabled) {
    // Only a usable file says false, and saving false again reads the same.
    fuzz::require(save_keep_awake_setting(folder(), false).has_value());
    fuzz::require(!read_keep_awake_setting(folder()));
  }
  return 0;
}
