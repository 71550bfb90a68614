/*
 * Checks how a command's environment overrides are merged into the inherited variables, and that
 * the other launch settings come through unchanged.
 */
#include <gtest/gtest.h>

#include "platform/linux/process_job/child_process.hpp"

namespace quillon::process_job {
namespace {

TEST(ChildSpec, SetsTheCommandsVariablesOnTopOfTheApplicationsOwn) {
  const CommandLine command{
      .program = "/bin/sh",
      .arguments = {"-c", "true"},
      .working_directory = "/tmp",
      .environment_overrides = {{"PATH", "/opt/bin"}, {"NEW", "1"}, {"PATH", "/last"}},
      .pipe_stdin = true,
  };
  const platform::ChildSpec spec =
      child_spec(command, {"HOME=/root", "PATH=/usr/bin", "PATHX=keep"});
  // The last of the two PATH overrides wins and displaces the inherited one; PATHX survives
  // because whole names are compared, not prefixes.
  EXPECT_EQ(spec.environment,
            (std::vector<std::string>{"HOME=/root", "PATHX=keep", "NEW=1", "PATH=/last"}));
  EXPECT_EQ(spec.program, "/bin/sh");
  EXPECT_EQ(spec.arguments, command.arguments);
  EXPECT_EQ(spec.working_directory, "/tmp");
  EXPECT_TRUE(spec.pipe_stdin);
}

}  // namespace
}  // namespace quillon::process_job
