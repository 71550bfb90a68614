/*
 * Chooses the shell that will run command strings, trying candidates from the most specific to the
 * most general. On Windows these are the configured path, two usual Git locations, the Git
 * installations found through where.exe, and finally cmd.exe; elsewhere they are the configured
 * path, /bin/bash and /bin/sh. The searches touch the system only through the probes they are
 * given. resolve_shell runs the search for its platform once and hands out copies of the result.
 */
#include "shell_resolution/shell_resolution.hpp"

#include <cctype>
#include <optional>
#include <sstream>

#include "core/ascii.hpp"
#include "stream_utf8/stream_utf8_decoder.hpp"

namespace quillon {
namespace {

constexpr const char* kWindowsFallbackRoot = "C:\\Windows";
constexpr const char* kGitBash = "C:\\Program Files\\Git\\bin\\bash.exe";
constexpr const char* kGitBashX86 = "C:\\Program Files (x86)\\Git\\bin\\bash.exe";

// Also used for /bin/sh, since both take a command string after "-c".
ShellProgram bash(std::string program) {
  return {std::move(program), "-c", false};
}

bool is_separator(char c) {
  return c == '\\' || c == '/';
}

// "C:\..." (drive and root) or "\\server\share..." (UNC): the forms Windows
// treats as absolute.
bool is_windows_absolute(std::string_view path) {
  // "C:\Git" passes, but "C:Git" does not, because it depends on the drive's current folder. The
  // cast keeps isalpha defined for bytes above 127.
  if (path.size() >= 3 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':' &&
      is_separator(path[2])) {
    return true;
  }
  return path.size() >= 2 && is_separator(path[0]) && is_separator(path[1]);
}

// The folder that holds `path`, or nothing at the root of a drive.
std::optional<std::string> windows_parent(std::string_view path) {
  // Stops at three characters so that the separator of "C:\" survives.
  while (!path.empty() && is_separator(path.back()) && path.size() > 3)
    path.remove_suffix(1);
  std::size_t cut = path.find_last_of("\\/");
  // "C:\" ends at its only separator and so has no parent. "C:\Git" is cut at index 2 and keeps
  // three characters, giving "C:\", while "C:\Git\cmd" is cut at index 6 and gives "C:\Git".
  if (cut == std::string_view::npos || cut + 1 == path.size())
    return std::nullopt;
  // Keep the separator of a drive root ("C:\"), drop any other.
  std::size_t keep = (cut == 2 && path[1] == ':') ? cut + 1 : cut;
  if (keep == 0)
    return std::nullopt;
  return std::string(path.substr(0, keep));
}

std::string windows_join(std::string folder, std::string_view name) {
  // Adds no second separator after a drive root: "C:\" and "bin" give "C:\bin".
  if (!folder.empty() && !is_separator(folder.back()))
    folder += '\\';
  folder += name;
  return folder;
}

std::string system_directory(const ShellProbes& probes) {
  std::optional<std::string> root = probes.environment("SystemRoot");
  // A relative SystemRoot is treated like an unset one, as it would make the result depend on the
  // current folder.
  std::string base = (root && is_windows_absolute(*root)) ? *root : kWindowsFallbackRoot;
  return windows_join(std::move(base), "System32");
}

std::string_view trim_white_space(std::string_view text) {
  auto space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (!text.empty() && space(text.front()))
    text.remove_prefix(1);
  while (!text.empty() && space(text.back()))
    text.remove_suffix(1);
  return text;
}

bool ends_with_git_exe(std::string_view line) {
  constexpr std::string_view kName = "git.exe";
  if (line.size() < kName.size())
    return false;
  std::string_view tail = line.substr(line.size() - kName.size());
  for (std::size_t i = 0; i < kName.size(); ++i) {
    // Only the line's side is lowered, so kName has to stay in lower case.
    if (ascii_lower(tail[i]) != kName[i])
      return false;
  }
  return true;
}

// Every Git on PATH as where.exe lists them, in order; the first whose
// installation holds bin\bash.exe wins.
std::optional<ShellProgram> search_where_output(const ShellProbes& probes,
                                                const std::string& system_dir) {
  // where.exe is started by its full path, so finding it does not depend on PATH. The "$PATH:"
  // prefix limits its search to the folders listed in that variable.
  std::optional<CapturedRun> captured =
      probes.run(windows_join(system_dir, "where.exe"), {"$PATH:git.exe"});
  if (!captured || captured->exit_code != 0)
    return std::nullopt;
  // Invalid bytes become replacement characters, so such a line simply
  // matches no installation.
  StreamUtf8Decoder decoder;
  std::string output = decoder.decode(captured->standard_output).value_or(std::string());
  output += decoder.finish().value_or(std::string());
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
    // The view points into `line` and is valid only until the next line is read.
    std::string_view candidate = trim_white_space(line);
    if (!is_windows_absolute(candidate) || !ends_with_git_exe(candidate))
      continue;
    // Two steps up lead from the program to its installation: "C:\Tools\Git\cmd\git.exe" gives
    // "C:\Tools\Git\cmd", then "C:\Tools\Git", where "bin\bash.exe" is looked for. "C:\git.exe"
    // has no second parent and is skipped.
    std::optional<std::string> git_folder = windows_parent(candidate);
    std::optional<std::string> installation =
        git_folder ? windows_parent(*git_folder) : std::nullopt;
    if (!installation)
      continue;
    std::string bash_path = windows_join(windows_join(*installation, "bin"), "bash.exe");
    if (probes.exists(bash_path))
      return bash(std::move(bash_path));
  }
  return std::nullopt;
}

}  // namespace

ShellProgram search_windows_shell(const ShellProbes& probes) {
  // The configured path comes first, so it overrides any installed shell. If nothing exists there
  // it is ignored without an error and the search goes on.
  if (std::optional<std::string> configured = probes.environment(kBashPathVariable);
      configured && probes.exists(*configured)) {
    return bash(*configured);
  }
  // The fixed locations need only an existence check, so they are tried before a helper program is
  // started.
  if (probes.exists(kGitBash))
    return bash(kGitBash);
  if (probes.exists(kGitBashX86))
    return bash(kGitBashX86);
  const std::string system_dir = system_directory(probes);
  if (std::optional<ShellProgram> found = search_where_output(probes, system_dir))
    return *found;
  // The last resort is returned without checking that it exists, so the search always yields a
  // shell. It is the one result with is_cmd set and "/C" as its flag.
  return {windows_join(system_dir, "cmd.exe"), "/C", true};
}

ShellProgram search_posix_shell(const ShellProbes& probes) {
  if (std::optional<std::string> configured = probes.environment(kBashPathVariable);
      configured && probes.exists(*configured)) {
    return bash(*configured);
  }
  if (probes.exists("/bin/bash"))
    return bash("/bin/bash");
  // Not probed either, for the same reason: there is nothing left to fall back to.
  return bash("/bin/sh");
}

ShellProgram resolve_shell() {
  // A function-local static is initialised exactly once, and concurrent
  // first callers wait for that one initialisation.
  static const ShellProgram resolved = [] {
    const ShellProbes probes = system_shell_probes();
#if defined(_WIN32)
    return search_windows_shell(probes);
#else
    return search_posix_shell(probes);
#endif
  }();
  return resolved;
}

}  // namespace quillon
