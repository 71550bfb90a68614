/*
 * Implements the local file commands: picking, reading, saving and opening the downloads folder. A
 * command first runs a plain function that checks its arguments and state and takes the blocking
 * pool's executor, then returns a task that starts a coroutine. The coroutines post dialogs to the
 * main thread, wait for the answer and hand disk work to the pool through run_blocking. Picked and
 * saved files are recorded in the shared SelectedLocalFiles, and the reading commands touch only
 * paths that it grants.
 */
#include "local_files/local_file_commands.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "bridge/arguments.hpp"
#include "bridge/ui_answer.hpp"
#include "local_files/blocking_work.hpp"
#include "local_files/file_metadata.hpp"
#include "local_files/local_file_read.hpp"
#include "local_files/local_file_save.hpp"
#include "local_files/selected_local_files.hpp"
#include "platform/file_manager.hpp"
#include "updates/update_state.hpp"

namespace quillon {
namespace {

using boost::asio::any_io_executor;
using boost::asio::awaitable;
using Json = nlohmann::ordered_json;
using Picked = std::optional<std::vector<std::string>>;
using Chosen = std::optional<std::string>;

constexpr std::string_view kTaskFailed = "background task failed";

// The error side changes from plain text to a JSON string, the error type of CommandResult; a
// success value is moved through unchanged.
CommandResult answer(Result<Json> result) {
  if (!result)
    return std::unexpected(Json(std::move(result.error())));
  return std::move(*result);
}

std::unexpected<Json> refusal(std::string text) {
  return std::unexpected(Json(std::move(text)));
}

// The work handed to other threads is made by plain functions rather than
// written inside the coroutines: GCC 12 miscounts copies of a coroutine's
// captures taken by a lambda inside it.
std::function<void()> open_dialog(Shell& shell, std::shared_ptr<UiAnswer<Picked>> waiting) {
  // The shell is captured by reference and must outlive the posted function. `waiting` is shared
  // with the suspended coroutine, so the answer object exists as long as either side holds it.
  return [&shell, waiting = std::move(waiting)] { shell.pick_files(deliver_to(waiting)); };
}

std::function<void()> save_dialog(Shell& shell, std::string name,
                                  std::shared_ptr<UiAnswer<Chosen>> waiting) {
  return [&shell, name = std::move(name), waiting = std::move(waiting)] {
    shell.choose_save_path(name, deliver_to(waiting));
  };
}

auto grant_work(std::shared_ptr<SelectedLocalFiles> files, std::vector<std::string> chosen) {
  return [files = std::move(files), chosen = std::move(chosen)] {
    return files->grant_picked(chosen);
  };
}

enum class Reading : std::uint8_t { metadata, preview, whole };

auto read_work(std::shared_ptr<SelectedLocalFiles> files, std::string path, Reading reading) {
  return [files = std::move(files), path = std::move(path), reading]() -> Result<Json> {
    // The grant is looked up on the pool, just before the file is used. The granted path is the
    // one opened, while the caller's own text is passed along as `path`.
    Result<std::filesystem::path> file = files->granted(path);
    if (!file)
      return fail(file.error());
    switch (reading) {
      case Reading::metadata:
        return file_metadata(path, *file);
      case Reading::preview:
        return read_preview(path, *file);
      case Reading::whole:
        // Leaves the switch instead of returning, so that the function ends in a return for every
        // value of `reading`.
        break;
    }
    return read_whole(path, *file);
  };
}

auto decode_work(std::string content_base64) {
  return [content = std::move(content_base64)] { return decode_report(content); };
}

// A saved file is remembered, so that the page may have it shown in its
// folder afterwards.
auto write_work(std::shared_ptr<SelectedLocalFiles> files, std::string destination,
                std::span<const std::uint8_t> bytes) {
  // `bytes` is a view and owns nothing: the caller must keep the storage alive until this work has
  // finished. save() does so by holding it in its coroutine frame while it awaits.
  return [files = std::move(files), destination = std::move(destination), bytes]() -> Result<Json> {
    if (Status saved = save_atomically(destination, bytes); !saved)
      return fail(saved.error());
    // `files` may be null here, because saving_command does not insist on the registered state as
    // picking and reading do. The save still succeeds, but the destination is not remembered. A
    // failed save has already returned above.
    if (files)
      files->remember_saved(destination);
    return Json(destination);
  };
}

auto downloads_work() {
  return []() -> Result<Json> {
    Result<std::filesystem::path> folder = platform::downloads_dir();
    if (!folder)
      return fail(folder.error());
    if (Status shown = platform::show_folder(*folder); !shown)
      return fail(shown.error());
    return Json(nullptr);
  };
}

awaitable<CommandResult> pick(Shell& shell, any_io_executor blocking,
                              std::shared_ptr<SelectedLocalFiles> files) {
  auto waiting = std::make_shared<UiAnswer<Picked>>(co_await boost::asio::this_coro::executor);
  shell.post_to_main(open_dialog(shell, waiting));
  Picked chosen = co_await answer_of(*waiting);
  // No choice is not an error: the result is an empty array and nothing is granted.
  if (!chosen)
    co_return Json::array();
  auto work = grant_work(std::move(files), std::move(*chosen));
  Result<Json> picked =
      co_await run_blocking<Json>(blocking, std::string(kTaskFailed), std::move(work));
  co_return answer(std::move(picked));
}

awaitable<CommandResult> read_granted(any_io_executor blocking,
                                      std::shared_ptr<SelectedLocalFiles> files, std::string path,
                                      Reading reading) {
  // This text is used only when the work throws, giving for example "Metadata error: background
  // task failed". Errors that the work returns keep their own text.
  const std::string failure = reading == Reading::metadata
                                  ? "Metadata error: " + std::string(kTaskFailed)
                                  : "Read error: " + std::string(kTaskFailed);
  auto work = read_work(std::move(files), std::move(path), reading);
  Result<Json> content = co_await run_blocking<Json>(blocking, failure, std::move(work));
  co_return answer(std::move(content));
}

struct SaveRequest {
  std::string filename;
  std::string content;  // the text, or its base64 for a binary save
  bool binary = false;
};

// Decodes, takes the update guard, checks the name, asks for a destination and then writes.
// Everything that can be refused without the user comes before the dialog, so a malformed report
// or file name never makes someone choose a place in vain.
awaitable<CommandResult> save(Shell& shell, any_io_executor blocking,
                              std::shared_ptr<SelectedLocalFiles> files, SaveRequest request) {
  // The bytes to write: the text's own UTF-8 bytes, or the decoded report.
  std::vector<std::uint8_t> decoded;
  // Views the string inside `request`, a by-value parameter that lives in the coroutine frame, so
  // the view stays valid across the awaits below.
  std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(request.content.data()),
                                      request.content.size());
  if (request.binary) {
    auto work = decode_work(std::move(request.content));
    Result<std::vector<std::uint8_t>> report = co_await run_blocking<std::vector<std::uint8_t>>(
        blocking, "Invalid report encoding", std::move(work));
    if (!report)
      co_return refusal(std::move(report.error()));
    decoded = std::move(*report);
    // Needed because `bytes` still refers to the content string that was moved into the decoding
    // work. From here on `decoded` must not be resized or moved.
    bytes = decoded;
  }
  // Held through the dialog and the write: an update never installs while
  // the user is choosing where to save or the file is half written.
  Result<UpdateActivityGuard> guard = desktop_update_state().take_activity_guard();
  if (!guard)
    co_return refusal(std::move(guard.error()));
  std::optional<std::string> name = proposed_file_name(request.filename);
  if (!name)
    co_return refusal(std::string(kInvalidFilename));
  auto waiting = std::make_shared<UiAnswer<Chosen>>(co_await boost::asio::this_coro::executor);
  shell.post_to_main(save_dialog(shell, std::move(*name), waiting));
  Chosen destination = co_await answer_of(*waiting);
  // No destination gives JSON null as a success, which a caller can tell from the path string
  // returned after a completed save.
  if (!destination)
    co_return Json(nullptr);
  auto work = write_work(std::move(files), std::move(*destination), bytes);
  Result<Json> saved =
      co_await run_blocking<Json>(blocking, std::string(kTaskFailed), std::move(work));
  co_return answer(std::move(saved));
}

awaitable<CommandResult> open_downloads(any_io_executor blocking) {
  Result<Json> shown =
      co_await run_blocking<Json>(blocking, std::string(kTaskFailed), downloads_work());
  co_return answer(std::move(shown));
}

std::expected<AsyncTask, nlohmann::json> pick_local_files(CommandInvocation& call) {
  auto files = call.app->state.get<SelectedLocalFiles>();
  if (!files)
    return std::unexpected(state_not_managed("selected", call.name));
  // The task captures the shell, the executor and the files rather than `call`, so `call` need not
  // outlive this function.
  Shell& shell = call.app->shell;
  any_io_executor blocking = call.app->runtime.blocking_pool().get_executor();
  return AsyncTask([&shell, blocking, files] { return pick(shell, blocking, files); });
}

// Makes the three reading commands from one body; they differ only in `reading`. A bad argument or
// missing state is returned at once, before any coroutine exists.
AsyncCommand reading_command(Reading reading) {
  return [reading](CommandInvocation& call) -> std::expected<AsyncTask, nlohmann::json> {
    auto request = read_local_path_call(call);
    if (!request)
      return std::unexpected(request.error());
    // The lambda is not a coroutine itself: it passes copies to read_granted by value, so the
    // coroutine owns what it uses and does not depend on the lambda's captures.
    return AsyncTask([request = std::move(*request), reading] {
      return read_granted(request.blocking, request.files, request.path, reading);
    });
  };
}

// `content_key` is kept as a view inside the returned command, so it must refer to text that lives
// as long as the command does, such as a string literal.
AsyncCommand saving_command(std::string_view content_key, bool binary) {
  return
      [content_key, binary](CommandInvocation& call) -> std::expected<AsyncTask, nlohmann::json> {
        ArgumentReader args(call);
        auto filename = args.text("filename");
        if (!filename)
          return std::unexpected(filename.error());
        auto content = args.text(content_key);
        if (!content)
          return std::unexpected(content.error());
        Shell& shell = call.app->shell;
        any_io_executor blocking = call.app->runtime.blocking_pool().get_executor();
        auto files = call.app->state.get<SelectedLocalFiles>();
        // Shared rather than copied: the task function may be called only once,
        // but a copy of a large text would cost as much as the save.
        auto request = std::make_shared<SaveRequest>(
            SaveRequest{std::move(*filename), std::move(*content), binary});
        return AsyncTask([&shell, blocking, files, request] {
          return save(shell, blocking, files, std::move(*request));
        });
      };
}

}  // namespace

// The path argument is checked before the state, so a call failing both reports the argument. On
// success `files` is not null, and read_work relies on that when it asks for the grant.
std::expected<LocalPathCall, nlohmann::json> read_local_path_call(CommandInvocation& call) {
  auto path = ArgumentReader(call).text("path");
  if (!path)
    return std::unexpected(path.error());
  auto files = call.app->state.get<SelectedLocalFiles>();
  if (!files)
    return std::unexpected(state_not_managed("selected", call.name));
  return LocalPathCall{std::move(*path), std::move(files),
                       call.app->runtime.blocking_pool().get_executor()};
}

std::vector<CommandEntry> local_file_commands() {
  std::vector<CommandEntry> commands;
  commands.push_back({"pick_local_files", AsyncCommand(pick_local_files)});
  commands.push_back({"get_local_file_metadata", reading_command(Reading::metadata)});
  commands.push_back({"read_local_preview_file", reading_command(Reading::preview)});
  commands.push_back({"read_local_file", reading_command(Reading::whole)});
  // The two save commands share one body: "content" is written byte for byte as text, while
  // "contentBase64" is decoded first and its decoded bytes are written.
  commands.push_back({"save_file_with_dialog", saving_command("content", false)});
  commands.push_back({"save_binary_file_with_dialog", saving_command("contentBase64", true)});
  commands.push_back(
      {"open_downloads_folder",
       AsyncCommand([](CommandInvocation& call) -> std::expected<AsyncTask, nlohmann::json> {
         // Takes no arguments and needs no registered state, so nothing is refused up front;
         // failures to find or show the folder arrive as the task's result.
         any_io_executor blocking = call.app->runtime.blocking_pool().get_executor();
         return AsyncTask([blocking] { return open_downloads(blocking); });
       })});
  return commands;
}

}  // namespace quillon
