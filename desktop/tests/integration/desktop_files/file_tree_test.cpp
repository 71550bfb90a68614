/*
 * Runs the file_remove and file_list operations on real temporary folders, calling the executor
 * directly with no authorization step in between. Each call gets its own thread pool and state and
 * blocks until the coroutine has answered. The removal tests compare snapshots of a neighbouring
 * folder to show that links are deleted without touching their targets. The listing test compares
 * the answer with the names the file system itself returns, including names that are not valid
 * UTF-8.
 */
#include <set>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include "desktop_files/execute_desktop_file_request.hpp"
#include "tree_snapshot.hpp"

namespace quillon {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The pool is declared after the state, so it is destroyed first and its threads are gone before
// the state is.
Result<nlohmann::ordered_json> execute(const std::string& type, const fs::path& path) {
  DesktopUpdateState state;
  boost::asio::thread_pool pool(2);
  return boost::asio::co_spawn(
             pool,
             execute_desktop_file_request({state, pool.get_executor()},
                                          {{"type", type}, {"path", path.string()}}),
             boost::asio::use_future)
      .get();
}

TEST(FileRemove, TreeGoesLinksOutOfItAreNotFollowed) {
  testing::TemporaryFolder temp("quillon-remove-");
  const fs::path tree = temp.path() / "tree";
  fs::create_directories(temp.path() / "outside" / "inner");
  temp.write("outside/inner/keep.txt", "keep");
  temp.write("outside/file.txt", "keep too");
  // Deep enough that a recursive walk would show in the stack; every level
  // holds a file and a link out.
  fs::path level = tree;
  // Afterwards level names the deepest folder, 300 steps below tree, and deep-link is planted
  // there.
  for (int i = 0; i < 300; ++i) {
    level /= "d";
    fs::create_directories(level);
    temp.write(level / "f.txt", "x");
  }
  fs::create_directory_symlink(temp.path() / "outside", tree / "folder-link");
  // A relative target is resolved from the folder holding the link, so this one means
  // tree/../outside/file.txt.
  fs::create_symlink("../outside/file.txt", tree / "file-link");
  fs::create_symlink("../outside/gone", tree / "dangling");
  fs::create_directory_symlink(temp.path() / "outside", level / "deep-link");
  // Makes tree wide as well as deep: a folder can only be removed once it is empty, so these 1000
  // files must all go first.
  for (int i = 0; i < 1000; ++i)
    temp.write(tree / ("many-" + std::to_string(i)), "m");
  const auto outside = testing::snapshot(temp.path() / "outside");

  EXPECT_EQ(json(*execute("file_remove", tree)), json({{"ok", true}}));
  // symlink_status does not follow links, so a leftover link at this path would be noticed even if
  // it were dangling.
  EXPECT_FALSE(fs::exists(fs::symlink_status(tree)));
  EXPECT_EQ(testing::snapshot(temp.path() / "outside"), outside);
}

TEST(FileRemove, LinkFileAndMissing) {
  testing::TemporaryFolder temp("quillon-remove-");
  fs::create_directories(temp.path() / "folder");
  temp.write("folder/f.txt", "keep");
  fs::create_directory_symlink(temp.path() / "folder", temp.path() / "link");
  // A link to a folder is removed as a link.
  ASSERT_TRUE(execute("file_remove", temp.path() / "link"));
  EXPECT_EQ(temp.entries(), std::vector<std::string>{"folder"});
  EXPECT_EQ(temp.read("folder/f.txt"), "keep");
  ASSERT_TRUE(execute("file_remove", temp.path() / "folder" / "f.txt"));
  EXPECT_TRUE(temp.entries("folder").empty());
  // Removing something that does not exist is an error, not a silent success.
  EXPECT_EQ(execute("file_remove", temp.path() / "missing").error(),
            "Remove error: No such file or directory");
}

TEST(FileList, NamesInFileSystemOrderConvertedLossily) {
  testing::TemporaryFolder temp("quillon-list-");
  temp.write("plain.txt", "");
  temp.write("caf\xC3\xA9", "");
  // Neither byte is valid in UTF-8, so each becomes its own replacement character, EF BF BD, in
  // the answer.
  temp.write("bad-\xFF\xFE.txt", "");
  fs::create_directories(temp.path() / "folder");
  fs::create_symlink("missing", temp.path() / "dangling");
  // Enough entries to take several directory reads.
  for (int i = 0; i < 3000; ++i)
    temp.write("n" + std::to_string(i), "");

  auto answer = execute("file_list", temp.path());
  ASSERT_TRUE(answer) << answer.error();
  // A multiset keeps repeated names, so an entry listed twice would show up in the counts below.
  std::multiset<std::string> names;
  std::vector<std::string> in_order;
  for (const auto& entry : *answer) {
    ASSERT_EQ(entry.size(), 1u);
    names.insert(entry["name"].get<std::string>());
    in_order.push_back(entry["name"].get<std::string>());
  }
  // The 3000 numbered files plus plain.txt, the two names with special bytes, the folder and the
  // dangling link.
  EXPECT_EQ(names.size(), 3005u);
  EXPECT_EQ(names.count("plain.txt"), 1u);
  EXPECT_EQ(names.count("caf\xC3\xA9"), 1u);
  EXPECT_EQ(names.count("bad-\xEF\xBF\xBD\xEF\xBF\xBD.txt"), 1u);
  EXPECT_EQ(names.count("folder"), 1u);
  EXPECT_EQ(names.count("dangling"), 1u);
  EXPECT_EQ(names.count("."), 0u);
  EXPECT_EQ(names.count(".."), 0u);
  // The file system's order, not a sorted one.
  std::vector<std::string> raw;
  // Nothing changes in the folder between the two listings, so both should meet the entries in the
  // same order.
  for (const auto& entry : fs::directory_iterator(temp.path())) {
    std::string name = entry.path().filename().string();
    raw.push_back(name == "bad-\xFF\xFE.txt" ? "bad-\xEF\xBF\xBD\xEF\xBF\xBD.txt" : name);
  }
  EXPECT_EQ(in_order, raw);

  EXPECT_EQ(execute("file_list", temp.path() / "plain.txt").error(),
            "ReadDir error: Not a directory");
  EXPECT_EQ(execute("file_list", temp.path() / "missing").error(),
            "ReadDir error: No such file or directory");
  // An empty folder gives an empty array, which json does not treat as equal to null.
  EXPECT_EQ(json(*execute("file_list", temp.path() / "folder")), json::array());
}

}  // namespace
}  // namespace quillon
