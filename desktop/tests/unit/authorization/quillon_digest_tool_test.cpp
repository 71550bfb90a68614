// Runs the quillon-digest program as a separate process, feeding it files on
// standard input, and checks its output and exit status.

#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

struct ProgramRun {
  int exit_code = -1;
  std::string out;
  std::string err;
};

std::string read_file(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

ProgramRun run_digest(const std::string& input, const std::string& arguments = "") {
  const std::string dir = testing::TempDir();
  const std::string in = dir + "/digest_in", out = dir + "/digest_out", err = dir + "/digest_err";
  std::ofstream(in, std::ios::binary) << input;
  const std::string command = std::string("'") + QUILLON_DIGEST_PROGRAM + "' " + arguments + " <'" +
                              in + "' >'" + out + "' 2>'" + err + "'";
  const int status = std::system(command.c_str());
  ProgramRun run;
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.out = read_file(out);
  run.err = read_file(err);
  return run;
}

TEST(QuillonDigestTool, PrintsTheDigestOrCanonicalFormOfEveryVector) {
  std::ifstream file(QUILLON_FIXTURES_DIR "/operation_digest_vectors.json");
  const auto vectors = nlohmann::json::parse(file);
  for (const auto& vector : vectors) {
    const std::string operation = vector.at("operation");
    SCOPED_TRACE(vector.at("name").get<std::string>());

    const ProgramRun digest = run_digest(operation);
    EXPECT_EQ(digest.exit_code, 0);
    EXPECT_EQ(digest.out, vector.at("digest").get<std::string>() + "\n");
    EXPECT_EQ(digest.err, "");

    const ProgramRun canonical = run_digest(operation, "--canonical");
    EXPECT_EQ(canonical.exit_code, 0);
    EXPECT_EQ(canonical.out, vector.at("canonical").get<std::string>() + "\n");
  }
}

TEST(QuillonDigestTool, RefusesInputThatIsNoOperationObject) {
  const char* const inputs[] = {"",        "[1,2]",        "\"command\"",      "42",
                                "{\"a\":", "{\"a\":1} {}", "{\"a\":\"\xff\"}", "{\"n\":1e400}",
                                "{'a':1}"};
  for (const char* input : inputs) {
    for (const char* arguments : {"", "--canonical"}) {
      const ProgramRun run = run_digest(input, arguments);
      EXPECT_EQ(run.exit_code, 1) << input;
      EXPECT_EQ(run.out, "") << input;
      EXPECT_EQ(run.err, "Invalid Desktop operation\n") << input;
    }
  }
}

TEST(QuillonDigestTool, RefusesTrailingBytesAfterANul) {
  const ProgramRun run = run_digest(std::string("{\"type\":\"command\"}\0garbage", 26));
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "Invalid Desktop operation\n");
}

TEST(QuillonDigestTool, AcceptsSurroundingWhitespaceAndPrintsHelp) {
  const ProgramRun padded = run_digest("\n  {\"b\":1,\"a\":[2,1]}\n", "--canonical");
  EXPECT_EQ(padded.exit_code, 0);
  EXPECT_EQ(padded.out, "{\"a\":[2,1],\"b\":1}\n");

  const ProgramRun help = run_digest("", "--help");
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_NE(help.out.find("Usage: quillon-digest"), std::string::npos);

  const ProgramRun unknown = run_digest("{}", "--bogus");
  EXPECT_EQ(unknown.exit_code, 2);
  EXPECT_EQ(unknown.out, "");
  EXPECT_NE(unknown.err.find("--bogus"), std::string::npos);
}

}  // namespace
