#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "temporary_folder.hpp"

#include "../../unit/environment/uuid_text.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;

struct Probe {
  pid_t pid = -1;
  int output = -1;  // read end of the probe's standard output
};

// Starts the probe program with `data_home` as its XDG_DATA_HOME and
// `release` as its standard input.
Probe start_probe(const fs::path& data_home, int release) {
  int output[2];
  EXPECT_EQ(::pipe2(output, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, release, STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);

  std::vector<std::string> variables;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (!std::string_view(*entry).starts_with("XDG_DATA_HOME="))
      variables.emplace_back(*entry);
  }
  variables.push_back("XDG_DATA_HOME=" + data_home.string());
  std::vector<char*> envp;
  for (auto& variable : variables)
    envp.push_back(variable.data());
  envp.push_back(nullptr);
  char program[] = QUILLON_ENVIRONMENT_ID_PROBE;
  char* argv[] = {program, nullptr};

  Probe probe;
  EXPECT_EQ(::posix_spawn(&probe.pid, program, &actions, nullptr, argv, envp.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(output[1]);
  probe.output = output[0];
  return probe;
}

// Reads the probe's whole output and waits for it to end.
std::string finish_probe(const Probe& probe) {
  std::string text;
  char buffer[256];
  for (;;) {
    const ssize_t count = ::read(probe.output, buffer, sizeof buffer);
    if (count > 0) {
      text.append(buffer, static_cast<std::size_t>(count));
    } else if (count == 0 || errno != EINTR) {
      break;
    }
  }
  ::close(probe.output);
  int status = 0;
  ::waitpid(probe.pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << text;
  return text;
}

using quillon::testing::read_file;

class EnvironmentIdRace : public ::testing::Test {
 protected:
  quillon::testing::TemporaryFolder temp_{"quillon-environment-race-"};
  const fs::path root_ = temp_.path();
};

// Several processes that ask at the same moment on a fresh profile all
// get the one identifier that ended up in the file, and no temporary file
// is left behind. Each round starts the probes, lets them all block on the
// same pipe, and releases them together.
TEST_F(EnvironmentIdRace, ProcessesStartedTogetherAgreeOnOneIdentifier) {
  constexpr int kRounds = 25;
  constexpr int kProbesPerRound = 3;
  std::set<std::string> identifiers_of_all_rounds;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const fs::path data_home = root_ / std::to_string(round);
    int release[2];
    ASSERT_EQ(::pipe2(release, O_CLOEXEC), 0);
    std::vector<Probe> probes;
    for (int i = 0; i < kProbesPerRound; ++i)
      probes.push_back(start_probe(data_home, release[0]));
    ::close(release[0]);
    ::close(release[1]);  // every probe sees end of input now

    std::vector<std::string> answers;
    for (const Probe& probe : probes)
      answers.push_back(finish_probe(probe));
    for (const std::string& answer : answers) {
      ASSERT_TRUE(answer.starts_with("ok ") && answer.ends_with("\n") &&
                  quillon::testing::is_lowercase_v4_uuid(answer.substr(3, answer.size() - 4)))
          << answer;
      EXPECT_EQ(answer, answers.front());
    }
    const fs::path folder = data_home / "com.quillon.desktop";
    EXPECT_EQ("ok " + read_file(folder / "environment-id") + "\n", answers.front());
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
      names.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(names, std::vector<std::string>{"environment-id"});
    identifiers_of_all_rounds.insert(answers.front());
  }
  EXPECT_EQ(identifiers_of_all_rounds.size(), static_cast<std::size_t>(kRounds))
      << "every fresh profile gets its own identifier";
}

// A later process finds the identifier an earlier one created.
TEST_F(EnvironmentIdRace, TheIdentifierSurvivesTheProcessThatCreatedIt) {
  std::vector<std::string> answers;
  for (int run = 0; run < 2; ++run) {
    int release[2];
    ASSERT_EQ(::pipe2(release, O_CLOEXEC), 0);
    Probe probe = start_probe(root_, release[0]);
    ::close(release[0]);
    ::close(release[1]);
    answers.push_back(finish_probe(probe));
  }
  EXPECT_TRUE(answers[0].starts_with("ok ")) << answers[0];
  EXPECT_EQ(answers[1], answers[0]);
}

}  // namespace
