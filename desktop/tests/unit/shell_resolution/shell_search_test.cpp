/*
 * Feeds the shell search a made-up machine and checks which program it picks on Windows and on
 * POSIX systems. Each table row sets the environment, the existing paths and the where.exe result.
 * ScriptedMachine turns these into probe callbacks, and the returned program, flag and cmd marker
 * are compared with the expected ones. The recorded runs also show whether a program was started
 * and from which folder. The last test calls resolve_shell on the real machine, so it needs a
 * shell installed there.
 */
#include "shell_resolution/shell_resolution.hpp"

#include <filesystem>
#include <map>
#include <set>

#include <gtest/gtest.h>

#include "shell_resolution/shell_resolution.hpp"

namespace quillon {
namespace {

// A scripted machine: environment, existing entries and the output of
// where.exe. Records which programs were run.
struct ScriptedMachine {
  std::map<std::string, std::string> environment;
  std::set<std::string> entries;
  // Empty means the program could not be started at all, which differs from a run that ended with
  // a failing exit code such as CapturedRun{1, ...}.
  std::optional<CapturedRun> where_result;
  std::vector<std::string> runs;

  // The callbacks hold a pointer to this machine, so it must outlive the probes and stay where it
  // is. They read the fields when called, not when the probes are built.
  ShellProbes probes() {
    ShellProbes probes;
    probes.environment = [this](std::string_view name) -> std::optional<std::string> {
      auto found = environment.find(std::string(name));
      if (found == environment.end())
        return std::nullopt;
      return found->second;
    };
    probes.exists = [this](const std::string& path) { return entries.contains(path); };
    probes.run = [this](const std::string& program, const std::vector<std::string>& arguments) {
      // Only the first argument is kept, so an expected entry reads as program, one space, first
      // argument.
      runs.push_back(program + " " + (arguments.empty() ? "" : arguments.front()));
      return where_result;
    };
    return probes;
  }
};

// The result expected when no bash is found and SystemRoot is unset or relative, so the system
// folder is taken to be C:\Windows.
const ShellProgram kCmd{"C:\\Windows\\System32\\cmd.exe", "/C", true};

ShellProgram bash(const char* path) {
  return {path, "-c", false};
}

TEST(WindowsShellSearch, PicksTheFirstAvailableCandidateInOrder) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> environment;
    std::set<std::string> entries;
    std::optional<CapturedRun> where_result;
    ShellProgram expected;
  };
  // In the long where.exe row, E:\Git\cmd\GIT.EXE is trimmed, matched without regard to case, and
  // taken two levels up to E:\Git, which gives E:\Git\bin\bash.exe. G:\tools does have a bash, so
  // skipping it shows that git.exe.bak is rejected by its name. F:\Git would also do but comes
  // later.
  const std::vector<Case> cases = {
      {"configured path wins whatever it is",
       {{"VERDANE_BASH_PATH", "D:\\tools\\anything.exe"}},
       {"D:\\tools\\anything.exe", "C:\\Program Files\\Git\\bin\\bash.exe"},
       std::nullopt,
       bash("D:\\tools\\anything.exe")},
      {"missing configured path is ignored",
       {{"VERDANE_BASH_PATH", "D:\\missing.exe"}},
       {"C:\\Program Files\\Git\\bin\\bash.exe"},
       std::nullopt,
       bash("C:\\Program Files\\Git\\bin\\bash.exe")},
      {"Program Files wins over the x86 folder",
       {},
       {"C:\\Program Files\\Git\\bin\\bash.exe", "C:\\Program Files (x86)\\Git\\bin\\bash.exe"},
       std::nullopt,
       bash("C:\\Program Files\\Git\\bin\\bash.exe")},
      {"x86 folder",
       {},
       {"C:\\Program Files (x86)\\Git\\bin\\bash.exe"},
       std::nullopt,
       bash("C:\\Program Files (x86)\\Git\\bin\\bash.exe")},
      {"where.exe lines: relative, wrong name and bash-less installs are skipped",
       {{"SystemRoot", "C:\\Windows"}},
       {"E:\\Git\\bin\\bash.exe", "F:\\Git\\bin\\bash.exe", "G:\\tools\\bin\\bash.exe"},
       CapturedRun{0,
                   "Git\\cmd\\git.exe\r\n"
                   "G:\\tools\\cmd\\git.exe.bak\r\n"
                   "D:\\NoBash\\cmd\\git.exe\r\n"
                   "  E:\\Git\\cmd\\GIT.EXE  \r\n"
                   "F:\\Git\\cmd\\git.exe\r\n"},
       bash("E:\\Git\\bin\\bash.exe")},
      {"a line at a drive root has no installation folder",
       {},
       {"C:\\bin\\bash.exe"},
       CapturedRun{0, "C:\\git.exe\n"},
       kCmd},
      {"where.exe failing falls back to cmd",
       {},
       {"E:\\Git\\bin\\bash.exe"},
       CapturedRun{1, "E:\\Git\\cmd\\git.exe\n"},
       kCmd},
      {"where.exe that cannot run falls back to cmd", {}, {}, std::nullopt, kCmd},
      {"invalid bytes in where.exe output only spoil their own line",
       {},
       {"E:\\Git\\bin\\bash.exe"},
       CapturedRun{0, "E:\\\xff\\cmd\\git.exe\nE:\\Git\\cmd\\git.exe\n"},
       bash("E:\\Git\\bin\\bash.exe")},
      {"SystemRoot names the system folder",
       {{"SystemRoot", "D:\\Win"}},
       {},
       std::nullopt,
       {"D:\\Win\\System32\\cmd.exe", "/C", true}},
      {"relative SystemRoot is replaced by C:\\Windows",
       {{"SystemRoot", "Win"}},
       {},
       std::nullopt,
       kCmd},
  };
  for (const Case& c : cases) {
    // A new machine for each row, with an empty list of runs.
    ScriptedMachine machine{c.environment, c.entries, c.where_result, {}};
    EXPECT_EQ(search_windows_shell(machine.probes()), c.expected) << c.name;
  }
}

TEST(WindowsShellSearch, RunsWhereFromTheSystemFolderWithTheGitQuery) {
  ScriptedMachine machine{{{"SystemRoot", "D:\\Win"}}, {}, std::nullopt, {}};
  // No bash path exists here, so the search has to get as far as where.exe. The returned shell is
  // of no interest, only the recorded command. The $PATH: prefix makes where.exe look in the
  // folders of PATH.
  search_windows_shell(machine.probes());
  EXPECT_EQ(machine.runs, std::vector<std::string>{"D:\\Win\\System32\\where.exe $PATH:git.exe"});

  ScriptedMachine unset{{}, {}, std::nullopt, {}};
  search_windows_shell(unset.probes());
  EXPECT_EQ(unset.runs, std::vector<std::string>{"C:\\Windows\\System32\\where.exe $PATH:git.exe"});
}

TEST(PosixShellSearch, ConfiguredBashThenBinBashThenBinSh) {
  struct Case {
    std::map<std::string, std::string> environment;
    std::set<std::string> entries;
    ShellProgram expected;
  };
  // The last row has no existing paths at all and still expects /bin/sh, so that final choice does
  // not depend on the exists probe.
  const std::vector<Case> cases = {
      {{{"VERDANE_BASH_PATH", "/opt/bash"}}, {"/opt/bash", "/bin/bash"}, bash("/opt/bash")},
      {{{"VERDANE_BASH_PATH", "/opt/missing"}}, {"/bin/bash"}, bash("/bin/bash")},
      {{}, {"/bin/bash", "/bin/sh"}, bash("/bin/bash")},
      {{}, {"/bin/sh"}, bash("/bin/sh")},
      {{}, {}, bash("/bin/sh")},
  };
  for (const Case& c : cases) {
    ScriptedMachine machine{c.environment, c.entries, std::nullopt, {}};
    EXPECT_EQ(search_posix_shell(machine.probes()), c.expected);
    // The POSIX search decides from the environment and the exists probe alone and must not start
    // a program.
    EXPECT_TRUE(machine.runs.empty());
  }
}

TEST(ResolveShell, ResolvesOnceToAnExistingShellWithDashC) {
  const ShellProgram first = resolve_shell();
  EXPECT_EQ(first.flag, "-c");
  EXPECT_FALSE(first.is_cmd);
  EXPECT_TRUE(std::filesystem::exists(first.program));
  // Later changes of the environment take effect only at the next start.
  ::setenv("VERDANE_BASH_PATH", "/bin/sh", 1);
  // The variable now names another candidate, yet the answer must be the one from the first call.
  EXPECT_EQ(resolve_shell(), first);
  ::unsetenv("VERDANE_BASH_PATH");
}

}  // namespace
}  // namespace quillon
