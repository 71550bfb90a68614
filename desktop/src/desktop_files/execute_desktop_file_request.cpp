/*
 * Runs a file request by its type: the coroutine decodes the matching record and moves it into a
 * closure that does the file work on the blocking executor. The outcome is a JSON value or an
 * error text whose prefix tells which step failed. Decoding comes before the work is handed over,
 * so a malformed request touches no file. A removal holds an activity guard around its work, while
 * writes and appends pass the update state on to the write function.
 */
#include "desktop_files/execute_desktop_file_request.hpp"

#include <string>
#include <string_view>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "desktop_files/desktop_file_request.hpp"
#include "desktop_files/project_file_read.hpp"
#include "desktop_files/project_file_write.hpp"
#include "platform/file_tree.hpp"

namespace quillon {
namespace {

using Answer = Result<nlohmann::ordered_json>;

// What a blocking task that could not finish reports after its prefix.
constexpr std::string_view kBackgroundTaskFailed = "background task failed";

// The text after the prefix is the error code's own message, so it can differ between platforms.
std::unexpected<ErrorText> os_failure(std::string_view prefix, const std::error_code& error) {
  return fail(std::string(prefix) + error.message());
}

Answer stat_file(const std::string& path) {
  nlohmann::ordered_json answer;
  auto metadata = platform::file_metadata(path);
  if (!metadata) {
    // A path that does not exist is an answer, not an error; other failures, such as a denied
    // permission, are errors.
    if (metadata.error() != std::errc::no_such_file_or_directory)
      return os_failure("Metadata error: ", metadata.error());
    answer["kind"] = "missing";
    answer["path"] = path;
    return answer;
  }
  // What is not a regular file, directories included, is "not_file" and carries no size.
  const bool file = metadata->kind == platform::FileKind::regular;
  answer["kind"] = file ? "file" : "not_file";
  answer["path"] = path;
  if (file)
    answer["sizeBytes"] = metadata->size;
  return answer;
}

// The names keep the order in which the reader gives them. An error on one entry drops those
// gathered so far, so a partial list is not returned.
Answer list_directory(const std::string& path) {
  auto reader = platform::DirectoryReader::open(path);
  if (!reader)
    return os_failure("ReadDir error: ", reader.error());
  nlohmann::ordered_json entries = nlohmann::ordered_json::array();
  for (;;) {
    // There are three outcomes: an error, an empty optional at the end of the directory, or a
    // name.
    auto name = reader->next();
    if (!name)
      return os_failure("Entry error: ", name.error());
    if (!*name)
      return entries;
    // Names are bytes; the page gets text, with U+FFFD for what is not UTF-8.
    std::string text;
    append_lossy_within(text, **name, std::string::npos, false);
    nlohmann::ordered_json entry;
    // By default nlohmann throws when it serialises a string that is not UTF-8, so the raw name
    // bytes could not be stored here.
    entry["name"] = std::move(text);
    entries.push_back(std::move(entry));
  }
}

Answer remove_path(const std::string& path) {
  if (auto removed = platform::remove_tree(path); !removed)
    return os_failure("Remove error: ", removed.error());
  nlohmann::ordered_json ok;
  ok["ok"] = true;
  return ok;
}

// Work objects are named before they are awaited: GCC 12 destroys
// temporaries inside a co_await expression twice.
//
// Runs `work` on the blocking executor and resumes with its answer; a task
// that threw (memory exhausted, say) is answered with `prefix` and
// "background task failed".
template <typename Work>
boost::asio::awaitable<Answer> on_blocking_pool(const DesktopFileServices& services,
                                                std::string_view prefix, Work work) {
  Answer answer;
  bool finished = false;
  try {
    // co_spawn runs coroutines, so the plain callable is wrapped in one. It gets the function
    // object, not a started awaitable, and so keeps the captures alive while the coroutine runs.
    auto task = [work = std::move(work)]() mutable -> boost::asio::awaitable<Answer> {
      co_return work();
    };
    auto spawned =
        boost::asio::co_spawn(services.blocking, std::move(task), boost::asio::use_awaitable);
    // An exception thrown by the work is rethrown at this await.
    answer = co_await std::move(spawned);
    finished = true;
  } catch (const std::exception&) {
    finished = false;
  }
  // Only a thrown exception gets the general text; an error that the work itself returned passes
  // through unchanged.
  if (!finished)
    co_return fail(std::string(prefix) + std::string(kBackgroundTaskFailed));
  co_return answer;
}

}  // namespace

// Both parameters are taken by value so that they live in the coroutine's frame across
// suspensions. on_blocking_pool takes `services` by reference, which holds because it is awaited
// here.
boost::asio::awaitable<Answer> execute_desktop_file_request(DesktopFileServices services,
                                                            nlohmann::json request) {
  const nlohmann::json* type_member = nullptr;
  if (request.is_object()) {
    if (auto found = request.find("type"); found != request.end())
      type_member = &*found;
  }
  // An absent type and one that is not a string get the same error.
  if (type_member == nullptr || !type_member->is_string())
    co_return fail("Desktop file request is missing a type");
  const std::string type = type_member->get<std::string>();

  if (type == "file_stat" || type == "file_list") {
    auto record = decode_file_path_request(request);
    if (!record)
      co_return std::unexpected(record.error());
    if (type == "file_stat") {
      auto stat = [path = std::move(record->path)] { return stat_file(path); };
      co_return co_await on_blocking_pool(services, "Metadata error: ", std::move(stat));
    }
    auto list = [path = std::move(record->path)] { return list_directory(path); };
    co_return co_await on_blocking_pool(services, "ReadDir error: ", std::move(list));
  }
  if (type == "file_read") {
    auto record = decode_file_read_request(request);
    if (!record)
      co_return std::unexpected(record.error());
    auto read = [record = std::move(*record)] { return read_project_file(record); };
    co_return co_await on_blocking_pool(services, "Read error: ", std::move(read));
  }
  if (type == "file_write" || type == "file_append") {
    auto record = decode_file_write_request(request);
    if (!record)
      co_return std::unexpected(record.error());
    const platform::WriteMode mode =
        type == "file_write" ? platform::WriteMode::truncate : platform::WriteMode::append;
    // The record moves into the closure, but the update state is only referred to, so it must
    // outlive the work on the pool.
    auto write = [record = std::move(*record), mode, &state = services.update_state] {
      return write_project_file(record, mode, state);
    };
    co_return co_await on_blocking_pool(services, "Write error: ", std::move(write));
  }
  if (type == "file_remove") {
    // The guard comes first: a removal counts as running work from the
    // moment it is asked for, until the tree is gone.
    auto guard = services.update_state.take_activity_guard();
    // A refused guard ends the request before its path is decoded. The guard is a local of this
    // coroutine, so it lives across the await below until the removal has answered.
    if (!guard)
      co_return std::unexpected(guard.error());
    auto record = decode_file_path_request(request);
    if (!record)
      co_return std::unexpected(record.error());
    auto remove = [path = std::move(record->path)] { return remove_path(path); };
    co_return co_await on_blocking_pool(services, "Remove error: ", std::move(remove));
  }
  // Types are compared exactly, so "File_Stat" ends here too.
  co_return fail("Unsupported desktop file request type: " + type);
}

}  // namespace quillon
