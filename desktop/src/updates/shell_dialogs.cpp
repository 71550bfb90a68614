/*
 * Lets a background thread ask a question on the UI thread and block until it is answered or a
 * stop is requested.
 */
#include "updates/shell_dialogs.hpp"

#include <condition_variable>
#include <memory>
#include <mutex>

namespace quillon {
namespace {

// Where the UI thread leaves the answer for the waiting thread.
struct AnswerSlot {
  std::mutex mutex;
  std::condition_variable_any answered;
  bool done = false;
  std::optional<std::size_t> answer;
};

}  // namespace

AskUser ask_through_shell(Shell& shell, std::stop_token stop) {
  return [&shell, stop](const MessageDialog& dialog) -> std::optional<std::size_t> {
    // Shared ownership, because on a stop the waiter leaves first and a late answer must still
    // find a live slot.
    auto slot = std::make_shared<AnswerSlot>();
    shell.post_to_main([&shell, dialog, slot] {
      shell.show_message_dialog(dialog, [slot](std::optional<std::size_t> answer) {
        std::lock_guard lock(slot->mutex);
        slot->answer = answer;
        slot->done = true;
        slot->answered.notify_all();
      });
    });
    std::unique_lock lock(slot->mutex);
    // Returns the predicate's value, so an answer that arrived before the wait, or together with
    // the stop, is still delivered.
    if (!slot->answered.wait(lock, stop, [&] { return slot->done; }))
      return std::nullopt;
    return slot->answer;
  };
}

}  // namespace quillon
