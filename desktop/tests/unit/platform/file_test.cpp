/*
 * Checks writing files whole, creating a file only once, and reading small files up to a limit,
 * all against the real file system. The write tests compare the folder's full listing afterwards,
 * so a temporary file left behind fails them. The read tests set up a link, a pipe and a folder,
 * and also use a file of /proc, to check the error given for each thing that must be refused.
 */
#include "platform/file.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "temporary_folder.hpp"

namespace quillon::platform {
namespace {

namespace fs = std::filesystem;

// The span only points into the text, which must therefore outlive every use of it.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

using testing::read_file;

class AtomicFileWrite : public ::testing::Test {
 protected:
  std::vector<std::string> entries() const { return temp_.entries(); }

  testing::TemporaryFolder temp_{"quillon-atomic-"};
  // Declared after temp_, from which it is initialised.
  const fs::path folder_ = temp_.path();
};

TEST_F(AtomicFileWrite, WritesAndReplacesLeavingNoTemporaryFile) {
  const fs::path target = folder_ / "setting.json";
  ASSERT_TRUE(write_file_atomically(target, bytes_of("first"), {".setting-", ".tmp"}));
  EXPECT_EQ(read_file(target), "first");
  ASSERT_TRUE(write_file_atomically(target, bytes_of("second, longer"), {".setting-", ".tmp"}));
  EXPECT_EQ(read_file(target), "second, longer");
  EXPECT_EQ(entries(), std::vector<std::string>{"setting.json"});
}

TEST_F(AtomicFileWrite, FailureLeavesTheTargetAndNoTemporaryFile) {
  // A folder in the target's place cannot be replaced by a file.
  const fs::path target = folder_ / "taken";
  fs::create_directory(target);
  auto written = write_file_atomically(target, bytes_of("data"), {".taken-", ".tmp"});
  ASSERT_FALSE(written);
  // Linux gives this error for renaming a file onto a folder, a step at which the new content has
  // already been written elsewhere. The listing below shows that no such file is left.
  EXPECT_EQ(written.error(), std::errc::is_a_directory) << written.error().message();
  EXPECT_EQ(entries(), std::vector<std::string>{"taken"});
  EXPECT_TRUE(fs::is_directory(target));

  // A missing folder fails before anything is created.
  EXPECT_FALSE(write_file_atomically(folder_ / "missing" / "file", bytes_of("x"), {".f-", ""}));
}

TEST_F(AtomicFileWrite, CreateOnceNeverReplaces) {
  const fs::path target = folder_ / "identity";
  auto first = create_file_once(target, bytes_of("one"), {".identity-", ""});
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, CreateOnceOutcome::created);
  auto second = create_file_once(target, bytes_of("two"), {".identity-", ""});
  ASSERT_TRUE(second);
  // Finding the file already there is a successful result with its own outcome, not an error, so
  // callers must look at the value.
  EXPECT_EQ(*second, CreateOnceOutcome::already_exists);
  EXPECT_EQ(read_file(target), "one");
  EXPECT_EQ(entries(), std::vector<std::string>{"identity"});
}

TEST_F(AtomicFileWrite, CreateOnceRaceHasExactlyOneWinner) {
  const fs::path target = folder_ / "identity";
  constexpr int kRacers = 8;
  std::vector<std::thread> racers;
  // Both vectors get their full size before any thread starts. Each racer then uses only its own
  // element, so nothing moves and no lock is needed.
  std::vector<CreateOnceOutcome> outcomes(kRacers);
  std::vector<std::string> contents(kRacers);
  for (int i = 0; i < kRacers; ++i) {
    contents[i] = "racer " + std::to_string(i);
    // The index is captured by value because the loop goes on changing it while the thread runs.
    racers.emplace_back([&, i] {
      // On an error value() throws, and an exception leaving a thread ends the whole test program.
      outcomes[i] = create_file_once(target, bytes_of(contents[i]), {".identity-", ""}).value();
    });
  }
  // The results may be read only after every racer has been joined.
  for (auto& racer : racers)
    racer.join();
  int winners = 0;
  std::string winner_content;
  for (int i = 0; i < kRacers; ++i) {
    if (outcomes[i] == CreateOnceOutcome::created) {
      ++winners;
      winner_content = contents[i];
    }
  }
  EXPECT_EQ(winners, 1);
  // The content must be the winner's in full, so no loser has overwritten it or mixed in its own.
  EXPECT_EQ(read_file(target), winner_content);
  EXPECT_EQ(entries(), std::vector<std::string>{"identity"});
}

TEST_F(AtomicFileWrite, CreateOnceReportsFailureAndCleansUp) {
  auto created = create_file_once(folder_ / "missing" / "identity", bytes_of("x"), {".id-", ""});
  EXPECT_FALSE(created);
  EXPECT_TRUE(entries().empty());
}

// The bounded reader: whole files up to the limit, and a clear refusal for
// everything it must not read (too large, a link where links are refused, a
// folder, a pipe that would block).
TEST_F(AtomicFileWrite, SmallFilesAreReadWholeWithinTheirLimit) {
  const fs::path file = folder_ / "small";
  std::ofstream(file) << "0123456789";
  ASSERT_EQ(::symlink("small", (folder_ / "link").c_str()), 0);
  // Opening a pipe for reading normally blocks until a writer appears, and there is none here. A
  // reader without a guard against this would hang, not fail.
  ASSERT_EQ(::mkfifo((folder_ / "pipe").c_str(), 0600), 0);

  // The limit is inclusive: the file has ten bytes, so 10 passes here and 9 is refused below.
  EXPECT_EQ(read_small_file(file, 10).value(), "0123456789");
  EXPECT_EQ(read_small_file(folder_ / "link", 10).value(), "0123456789");
  // A limit far larger than the file does not change what is read.
  EXPECT_EQ(read_small_file(file, 1 << 20).value(), "0123456789");

  struct Refusal {
    fs::path path;
    std::size_t limit;
    FollowLinks follow;
    std::errc expected;
  };
  // The same link that was read above is refused once links may not be followed, with the error
  // that open gives under O_NOFOLLOW.
  const Refusal refusals[] = {
      {file, 9, FollowLinks::yes, std::errc::file_too_large},
      {folder_ / "missing", 10, FollowLinks::yes, std::errc::no_such_file_or_directory},
      {folder_ / "link", 10, FollowLinks::no, std::errc::too_many_symbolic_link_levels},
      {folder_, 10, FollowLinks::yes, std::errc::is_a_directory},
      {folder_ / "pipe", 10, FollowLinks::yes, std::errc::invalid_argument},
  };
  for (const Refusal& refusal : refusals) {
    const auto text = read_small_file(refusal.path, refusal.limit, refusal.follow);
    ASSERT_FALSE(text) << refusal.path;
    EXPECT_EQ(text.error(), refusal.expected) << refusal.path << ": " << text.error().message();
  }
}

// Files that report no size (those of /proc) are read to their end.
TEST(SmallFile, ReadsFilesThatReportNoSize) {
  const auto status = read_small_file("/proc/self/status", 1 << 20);
  ASSERT_TRUE(status) << status.error().message();
  EXPECT_NE(status->find("Pid:"), std::string::npos);
  // The reported size is zero and so within any limit; the refusal has to come from counting the
  // bytes actually read.
  const auto limited = read_small_file("/proc/self/status", 16);
  ASSERT_FALSE(limited);
  EXPECT_EQ(limited.error(), std::errc::file_too_large);
}

}  // namespace
}  // namespace quillon::platform
