// A document's bridge message as a hostile page may shape it: decoded, then
// dispatched through the real dispatcher and command table to a shell
// without a window, exactly as the window's shell hands calls over. Every
// command decodes its arguments; a command that would then act (run a
// process, ask the approval server, write a setting) is stopped right after
// decoding. Each call gets exactly one reply, and every reply is JSON the
// page can read.

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "app/command_table.hpp"
#include "app/dispatcher.hpp"
#include "bridge/managed_state.hpp"
#include "bridge/runtime.hpp"
#include "fuzz_input.hpp"
#include "shell/bridge_message.hpp"
#include "shell/headless_shell.hpp"

using namespace quillon;

namespace {

// The application's table, with every asynchronous command cut short after
// its arguments are decoded: its task is made, never run.
CommandTable decoding_only_commands() {
  CommandTable table = application_commands();
  CommandTable decoding;
  for (std::string_view name : table.names()) {
    const CommandEntry* entry = table.find(name);
    if (const auto* async = std::get_if<AsyncCommand>(&entry->run)) {
      decoding.add(
          {entry->name, SyncCommand([run = *async](CommandInvocation& call) -> CommandResult {
             auto task = run(call);
             if (!task)
               return std::unexpected(task.error());
             return nlohmann::json(nullptr);
           })});
    } else {
      decoding.add(*entry);
    }
  }
  return decoding;
}

struct Harness {
  Harness() {
    // Whatever a command keeps on disk lands in a folder of this run.
    const auto data = std::filesystem::temp_directory_path() /
                      ("quillon-bridge-fuzz-" + std::to_string(::getpid()));
    ::setenv("XDG_DATA_HOME", data.c_str(), 1);
    // The folder goes when the program ends normally (a replay, or a
    // fuzzing run that found nothing).
    static const std::filesystem::path made = data;
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(made, ignored);
    });
  }
  HeadlessShell shell;
  ManagedState state;
  Runtime runtime{1, 1};
  AppContext app{shell, state, runtime};
  CommandTable commands = decoding_only_commands();
  Dispatcher dispatcher{commands, app};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Harness harness;
  auto message = decode_bridge_message(std::string(fuzz::as_text(data, size)));
  if (!message || message->kind != BridgeMessage::Kind::invoke)
    return 0;
  fuzz::require(message->args.is_object() || message->args_refused.has_value());

  auto queue = std::make_shared<DeliveryQueue>([] {}, message->document);
  queue->open_channel(queue->document(), 1);
  const std::uint64_t call_id = message->call_id;
  harness.dispatcher.dispatch(BridgeCall{.label = "main",
                                         .call_id = call_id,
                                         .name = message->command,
                                         .args = std::move(message->args),
                                         .origin = message->origin,
                                         .args_refused = std::move(message->args_refused)},
                              queue);

  int replies = 0;
  for (const Delivery& delivery : queue->take_batch()) {
    if (delivery.kind != Delivery::Kind::reply)
      continue;
    ++replies;
    fuzz::require(delivery.target == call_id);
    fuzz::require(nlohmann::json::accept(delivery.json));
  }
  fuzz::require(replies == 1);
  return 0;
}
