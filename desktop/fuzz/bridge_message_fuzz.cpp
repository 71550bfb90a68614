// A document's bridge message as a hostile page may shape it: decoded, and
// its arguments read by every argument decoder the commands use.

#include <string>

#include "bridge/arguments.hpp"
#include "fuzz_input.hpp"
#include "shell/bridge_message.hpp"

using namespace quillon;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto message = decode_bridge_message(std::string(fuzz::as_text(data, size)));
  if (!message || message->kind != BridgeMessage::Kind::invoke)
    return 0;
  fuzz::require(message->args.is_object());
  if (message->args_refused)
    return 0;
  auto queue = std::make_shared<DeliveryQueue>([] {});
  queue->open_channel(queue->document(), 1);
  CommandInvocation call{.name = message->command,
                         .args = std::move(message->args),
                         .label = "main",
                         .origin = message->origin,
                         .queue = queue,
                         .document = queue->document()};
  ArgumentReader reader(call);
  for (const char* key : {"authorizationId", "commandId", "enabled", "onEvent", "message"}) {
    static_cast<void>(reader.text(key));
    static_cast<void>(reader.boolean(key));
    static_cast<void>(reader.optional_boolean(key));
    static_cast<void>(reader.optional_channel(key));
    static_cast<void>(reader.channel(key));
    static_cast<void>(reader.message(key));
  }
  return 0;
}
