/*
 * Turns three page commands into file work on the blocking pool. Each command first reads its
 * arguments from the call and fails at once if one is missing; otherwise it returns a task that
 * owns copies of them. When the task runs, a coroutine sends one closure to the pool, and that
 * closure takes the update guard if needed, finds the data folder and does the write, read or
 * removal. The result or the error text comes back to the page as JSON.
 */
#include "attachments/attachment_commands.hpp"

#include <filesystem>
#include <memory>
#include <string>
#include <utility>

#include "attachments/generated_text_attachments.hpp"
#include "bridge/arguments.hpp"
#include "local_files/blocking_work.hpp"
#include "platform/app_data_dir.hpp"
#include "updates/update_state.hpp"

namespace quillon {
namespace {

using boost::asio::any_io_executor;
using boost::asio::awaitable;
using Json = nlohmann::ordered_json;

enum class Change : std::uint8_t { write, read, remove };

struct AttachmentCall {
  std::string attachment_id;
  std::string file_name;
  std::string content;  // write only
};

// One command's whole work, on the blocking pool. Writing and removing hold
// an update activity guard until they end, so an update never installs in
// the middle of them.
auto attachment_work(Change change, AttachmentCall call) {
  return [change, call = std::move(call)]() -> Result<Json> {
    // Lives until the closure returns, on the error paths too, so the guard covers the folder
    // lookup and the whole file change. It stays empty for a read.
    std::optional<UpdateActivityGuard> guard;
    if (change != Change::read) {
      // If the guard is refused, the command ends here, before a file or folder has been touched.
      Result<UpdateActivityGuard> taken = desktop_update_state().take_activity_guard();
      if (!taken)
        return fail(taken.error());
      guard.emplace(std::move(*taken));
    }
    Result<std::filesystem::path> data_dir = platform::application_data_dir();
    if (!data_dir)
      return fail("App data dir error: " + data_dir.error());
    switch (change) {
      case Change::write:
        return write_attachment(*data_dir, call.attachment_id, call.file_name, call.content);
      case Change::read:
        return read_attachment(*data_dir, call.attachment_id, call.file_name);
      case Change::remove:
        // Leaves the switch for the removal below, which yields a Status and not JSON like the
        // other two.
        break;
    }
    if (Status removed = remove_attachment(*data_dir, call.attachment_id, call.file_name); !removed)
      return fail(removed.error());
    // A removal has nothing to report, so the page receives JSON null.
    return Json(nullptr);
  };
}

// The parameters are taken by value because the coroutine frame must own them while it waits for
// the pool.
awaitable<CommandResult> run_attachment(any_io_executor blocking, Change change,
                                        AttachmentCall call) {
  auto work = attachment_work(change, std::move(call));
  Result<Json> result =
      co_await run_blocking<Json>(blocking, "background task failed", std::move(work));
  if (!result)
    co_return std::unexpected(Json(std::move(result.error())));
  co_return std::move(*result);
}

AsyncCommand attachment_command(Change change) {
  return [change](CommandInvocation& call) -> std::expected<AsyncTask, nlohmann::json> {
    ArgumentReader args(call);
    auto attachment_id = args.text("attachmentId");
    if (!attachment_id)
      return std::unexpected(attachment_id.error());
    auto file_name = args.text("fileName");
    if (!file_name)
      return std::unexpected(file_name.error());
    // The task captures this and not the CommandInvocation, which is only a reference here. The
    // task moves the strings out when it runs, so it is good for one run.
    auto request = std::make_shared<AttachmentCall>(
        AttachmentCall{std::move(*attachment_id), std::move(*file_name), {}});
    // Content is required only for a write; a read or removal ignores the argument and leaves the
    // field empty.
    if (change == Change::write) {
      auto content = args.text("content");
      if (!content)
        return std::unexpected(content.error());
      request->content = std::move(*content);
    }
    any_io_executor blocking = call.app->runtime.blocking_pool().get_executor();
    return AsyncTask([blocking, change, request] {
      return run_attachment(blocking, change, std::move(*request));
    });
  };
}

}  // namespace

std::vector<CommandEntry> attachment_commands() {
  return {
      {"write_generated_text_attachment", attachment_command(Change::write)},
      {"read_generated_text_attachment", attachment_command(Change::read)},
      {"remove_generated_text_attachment", attachment_command(Change::remove)},
  };
}

}  // namespace quillon
