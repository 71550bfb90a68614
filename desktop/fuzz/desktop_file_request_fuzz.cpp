// A project file request as a hostile page may shape it: the operation's
// members decoded into each typed request, and a confined write's path
// checked against its project folder. Every name the check lets through is
// a plain name (never empty, ".", ".." or holding a separator), so the walk
// beneath the open project folder cannot step out of it by text. (A name
// holding NUL may pass this check; the file-tree layer refuses it with
// "Invalid argument" before anything is opened.)

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/bounded_json.hpp"
#include "desktop_files/desktop_file_request.hpp"
#include "desktop_files/project_confinement.hpp"
#include "fuzz_input.hpp"

using namespace quillon;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  if (auto value = parse_bounded_json(text, 64)) {
    static_cast<void>(decode_file_read_request(*value));
    static_cast<void>(decode_file_write_request(*value));
    static_cast<void>(decode_file_path_request(*value));
  }
  // The same bytes as a root and a path, split at the first newline.
  const std::size_t newline = text.find('\n');
  if (newline == std::string_view::npos)
    return 0;
  const std::string_view root = text.substr(0, newline);
  const std::string_view path = text.substr(newline + 1);
  if (auto names = names_below_root(path, root)) {
    fuzz::require(!names->empty());
    for (const std::string& name : *names) {
      fuzz::require(!name.empty() && name != "." && name != "..");
      fuzz::require(name.find('/') == std::string::npos);
    }
  }
  return 0;
}
