/*
 * Registers the three dialog calls of the page: message, open and save. Each handler checks its
 * arguments at once and returns either an error or a task. The task's coroutine creates a shared
 * UiAnswer on its own executor, posts a function to the main thread that shows the dialog, and
 * suspends until deliver_to hands the user's choice back. The choice then becomes JSON, with null
 * standing for no choice. The shell is captured by reference throughout, so it has to outlive
 * every posted function and waiting task.
 */
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/this_coro.hpp>

#include "app/app_identity.hpp"
#include "bridge/ui_answer.hpp"
#include "local_files/local_file_save.hpp"
#include "shell_facilities/facility_calls.hpp"

namespace quillon::facilities {
namespace {

using Json = nlohmann::ordered_json;
using boost::asio::awaitable;

// Counted in bytes, not characters. The error texts below spell the limit out as 16384, so a
// change here needs the same change there.
constexpr std::size_t kLongestDialogText = 16 * 1024;
// The error text for bad buttons names this limit too, as "1 to 3".
constexpr std::size_t kMostButtons = 3;

// The work posted to the UI thread is made by plain functions rather than
// written inside the coroutines: GCC 12 miscounts copies of a coroutine's
// captures taken by a lambda inside it.
std::function<void()> message_dialog(
    Shell& shell, MessageDialog dialog,
    std::shared_ptr<UiAnswer<std::optional<std::size_t>>> waiting) {
  // Mutable because the dialog is moved out when the function runs, so one function can show its
  // dialog once only.
  return [&shell, dialog = std::move(dialog), waiting = std::move(waiting)]() mutable {
    shell.show_message_dialog(std::move(dialog), deliver_to(waiting));
  };
}

std::function<void()> open_dialog(
    Shell& shell, std::shared_ptr<UiAnswer<std::optional<std::vector<std::string>>>> waiting) {
  return [&shell, waiting = std::move(waiting)] { shell.pick_files(deliver_to(waiting)); };
}

std::function<void()> save_dialog(Shell& shell, std::string name,
                                  std::shared_ptr<UiAnswer<std::optional<std::string>>> waiting) {
  // Not mutable, unlike the message dialog's function: the name is passed as it is and stays in
  // the closure.
  return [&shell, name = std::move(name), waiting = std::move(waiting)] {
    shell.choose_save_path(name, deliver_to(waiting));
  };
}

// Shows the message dialog and turns the index the shell reports into the label of that button.
awaitable<CommandResult> ask(Shell& shell, MessageDialog dialog) {
  // Shared between this coroutine and the posted function, so the answer object exists for as long
  // as either of them still holds it.
  auto waiting = std::make_shared<UiAnswer<std::optional<std::size_t>>>(
      co_await boost::asio::this_coro::executor);
  // The labels are copied before the next line moves the dialog away; they are needed again once
  // the index arrives.
  const std::vector<std::string> buttons = dialog.buttons;
  shell.post_to_main(message_dialog(shell, std::move(dialog), waiting));
  const std::optional<std::size_t> chosen = co_await answer_of(*waiting);
  // The index is checked before it is used. With buttons "Yes" and "No", index 1 answers "No",
  // while index 2 or no index at all answers null.
  if (!chosen || *chosen >= buttons.size())
    co_return Json(nullptr);
  co_return Json(buttons[*chosen]);
}

awaitable<CommandResult> pick(Shell& shell, bool multiple) {
  auto waiting = std::make_shared<UiAnswer<std::optional<std::vector<std::string>>>>(
      co_await boost::asio::this_coro::executor);
  shell.post_to_main(open_dialog(shell, waiting));
  std::optional<std::vector<std::string>> chosen = co_await answer_of(*waiting);
  // An empty selection counts as a cancelled dialog, so front() below has an element to read.
  if (!chosen || chosen->empty())
    co_return Json(nullptr);
  // pick_files is not told whether several files are wanted, so the narrowing happens here. If "a"
  // and "b" were picked, the answer is the string "a" without `multiple` and the array ["a", "b"]
  // with it, even when that array holds a single path.
  if (!multiple)
    co_return Json(chosen->front());
  co_return Json(*chosen);
}

awaitable<CommandResult> choose(Shell& shell, std::string name) {
  auto waiting = std::make_shared<UiAnswer<std::optional<std::string>>>(
      co_await boost::asio::this_coro::executor);
  shell.post_to_main(save_dialog(shell, std::move(name), waiting));
  std::optional<std::string> chosen = co_await answer_of(*waiting);
  co_return chosen ? Json(*chosen) : Json(nullptr);
}

// An optional text argument of at most kLongestDialogText bytes.
ArgumentReader::Decoded<std::string> dialog_text(CommandInvocation& call, std::string_view key,
                                                 std::string fallback) {
  const auto found = call.args.find(key);
  // A missing key and an explicit null both select the fallback; a value of another type goes on
  // to the reader, which decides on the error.
  if (found == call.args.end() || found->is_null())
    return fallback;
  auto text = ArgumentReader(call).text(key);
  if (text && text->size() > kLongestDialogText)
    return std::unexpected(ArgumentReader(call).invalid(key, "at most 16384 bytes of text"));
  return text;
}

// Builds the dialog from the arguments and stops at the first bad one, so nothing is shown unless
// all of them pass. Only `message` is required.
std::expected<MessageDialog, nlohmann::json> read_message_dialog(CommandInvocation& call) {
  const ArgumentReader reader(call);
  auto text = reader.text("message");
  if (!text)
    return std::unexpected(text.error());
  if (text->size() > kLongestDialogText)
    return std::unexpected(reader.invalid("message", "at most 16384 bytes of text"));
  auto title = dialog_text(call, "title", std::string(kProductName));
  if (!title)
    return std::unexpected(title.error());
  auto kind_name = dialog_text(call, "kind", "info");
  if (!kind_name)
    return std::unexpected(kind_name.error());
  MessageDialog dialog{.title = std::move(*title), .text = std::move(*text)};
  // The comparison is exact, so "Warning" with a capital is refused.
  if (*kind_name == "info")
    dialog.kind = MessageDialog::Kind::information;
  else if (*kind_name == "warning")
    dialog.kind = MessageDialog::Kind::warning;
  else if (*kind_name == "error")
    dialog.kind = MessageDialog::Kind::error;
  else
    return std::unexpected(reader.invalid("kind", "expected \"info\", \"warning\" or \"error\""));
  const auto buttons = call.args.find("buttons");
  // Leaving the buttons out gives a single "OK", but an empty array is an error.
  if (buttons == call.args.end() || buttons->is_null()) {
    dialog.buttons = {"OK"};
    return dialog;
  }
  const auto bad_buttons = [&] {
    return std::unexpected(
        reader.invalid("buttons", "expected 1 to 3 button labels of 1 to 64 bytes"));
  };
  if (!buttons->is_array() || buttons->empty() || buttons->size() > kMostButtons)
    return bad_buttons();
  // One bad label refuses the whole list. Lengths are in bytes, so a label of 40 two-byte
  // characters (80 bytes) is too long. Equal labels are accepted, and the page cannot tell them
  // apart because it receives the label and not the index.
  for (const auto& label : *buttons) {
    if (!label.is_string() || label.get_ref<const std::string&>().empty() ||
        label.get_ref<const std::string&>().size() > 64)
      return bad_buttons();
    dialog.buttons.push_back(label.get<std::string>());
  }
  return dialog;
}

}  // namespace

void add_dialog_calls(std::vector<CommandEntry>& calls) {
  // A message with up to three buttons; the answer is the chosen button's
  // label, or null when the dialog was closed.
  calls.push_back(CommandEntry{
      "plugin:dialog|message",
      AsyncCommand([](CommandInvocation& call) -> std::expected<AsyncTask, nlohmann::json> {
        auto dialog = read_message_dialog(call);
        if (!dialog)
          return std::unexpected(dialog.error());
        Shell& shell = call.app->shell;
        // The task keeps the shell and the dialog, not the invocation. It moves the dialog into
        // the coroutine, so it can be run once.
        return AsyncTask([&shell, dialog = std::move(*dialog)]() mutable {
          return ask(shell, std::move(dialog));
        });
      })});
  // The chosen path (or paths, with `multiple`), or null when cancelled.
  // Choosing here grants the page nothing: only the local-file picker does.
  calls.push_back(CommandEntry{
      "plugin:dialog|open",
      AsyncCommand([](CommandInvocation& call) -> std::expected<AsyncTask, nlohmann::json> {
        const auto multiple = ArgumentReader(call).optional_boolean("multiple");
        if (!multiple)
          return std::unexpected(multiple.error());
        Shell& shell = call.app->shell;
        // An absent `multiple` reads as false.
        return AsyncTask(
            [&shell, several = multiple->value_or(false)] { return pick(shell, several); });
      })});
  // The chosen destination, or null; nothing is written.
  calls.push_back(CommandEntry{
      "plugin:dialog|save",
      AsyncCommand([](CommandInvocation& call) -> std::expected<AsyncTask, nlohmann::json> {
        auto proposed = dialog_text(call, "defaultPath", "");
        if (!proposed)
          return std::unexpected(proposed.error());
        Shell& shell = call.app->shell;
        // The file name is worked out while the task is being built, so the coroutine receives
        // only the result and never the page's full text.
        return AsyncTask([&shell, name = proposed_file_name(*proposed).value_or("")] {
          return choose(shell, name);
        });
      })});
}

}  // namespace quillon::facilities
