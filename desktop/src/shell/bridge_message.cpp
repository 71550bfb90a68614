/*
 * Turns one text message from a page's bridge into a BridgeMessage by peeling off its lines in
 * order: identity, origin, header, then optional arguments. Faults in the first three end the
 * decoding with nothing, because no reply could be matched to a request. Once an invocation has
 * its id and command, a fault in its arguments is recorded in the message instead, so the caller
 * can still be answered.
 */
#include "shell/bridge_message.hpp"

#include <fmt/format.h>

namespace quillon {
namespace {

constexpr std::size_t kMaxOriginBytes = 2048;
constexpr std::string_view kOversizedArguments = "!";

// Upper-case digits are refused, so an identity has a single spelling and can be compared as plain
// text.
bool is_document_id(std::string_view text) {
  if (text.size() != kBridgeDocumentIdLength)
    return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
      return false;
  }
  return true;
}

// An origin as a browser serialises it: printable ASCII without spaces.
bool is_origin_text(std::string_view text) {
  if (text.empty() || text.size() > kMaxOriginBytes)
    return false;
  for (char c : text) {
    // Bytes above 0x7F fail whether char is signed or not: they are negative and below the space,
    // or greater than '~'.
    if (c <= ' ' || c > '~')
      return false;
  }
  return true;
}

// Splits off the text up to the next LF; nothing when there is none.
std::optional<std::string_view> take_line(std::string_view& rest) {
  // The LF is consumed but not returned; without one, `rest` stays as it was.
  const std::size_t end = rest.find('\n');
  if (end == std::string_view::npos)
    return std::nullopt;
  std::string_view line = rest.substr(0, end);
  rest.remove_prefix(end + 1);
  return line;
}

// Negative numbers, fractions and strings are not unsigned JSON numbers and give nothing. The
// range check comes before the narrowing: 4294967295 passes, while 4294967296 would otherwise wrap
// to channel 0.
std::optional<std::uint32_t> channel_id(const nlohmann::json& header) {
  const auto found = header.find("channel");
  if (found == header.end() || !found->is_number_unsigned())
    return std::nullopt;
  const auto value = found->get<std::uint64_t>();
  if (value > UINT32_MAX)
    return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

}  // namespace

std::optional<BridgeMessage> decode_bridge_message(std::string text) {
  // Lone surrogates become U+FFFD before anything is parsed, so such a
  // request is answered rather than dropped.
  replace_lone_surrogate_escapes(text);
  // The views below point into `text`, so it must not change from here on; what the message keeps
  // is copied out.
  std::string_view rest = text;
  const auto document = take_line(rest);
  if (!document || !is_document_id(*document))
    return std::nullopt;
  const auto origin = take_line(rest);
  if (!origin || !is_origin_text(*origin))
    return std::nullopt;
  std::optional<std::string_view> arguments;
  std::string_view header_text = rest;
  // Only the first LF after the origin line separates; later ones stay part of the arguments.
  if (const std::size_t end = rest.find('\n'); end != std::string_view::npos) {
    header_text = rest.substr(0, end);
    arguments = rest.substr(end + 1);
  }
  if (header_text.size() > kMaxBridgeHeaderBytes)
    return std::nullopt;
  auto header = parse_bounded_json(header_text, 2);
  if (!header || !header->is_object())
    return std::nullopt;
  const auto kind = header->find("kind");
  if (kind == header->end() || !kind->is_string())
    return std::nullopt;

  BridgeMessage message;
  message.document = std::string(*document);
  message.origin = std::string(*origin);
  const auto& kind_text = kind->get_ref<const std::string&>();
  if (kind_text == "hello") {
    message.kind = BridgeMessage::Kind::hello;
    return message;
  }
  if (kind_text == "open" || kind_text == "close") {
    const auto channel = channel_id(*header);
    if (!channel)
      return std::nullopt;
    message.kind = kind_text == "open" ? BridgeMessage::Kind::open_channel
                                       : BridgeMessage::Kind::close_channel;
    message.channel = *channel;
    return message;
  }
  const auto id = header->find("id");
  const auto command = header->find("command");
  // An unknown kind ends here too, together with an invocation that lacks a usable id or command.
  if (kind_text != "invoke" || id == header->end() || !id->is_number_unsigned() ||
      command == header->end() || !command->is_string()) {
    return std::nullopt;
  }
  message.kind = BridgeMessage::Kind::invoke;
  message.call_id = id->get<std::uint64_t>();
  message.command = std::move(command->get_ref<std::string&>());
  message.args = nlohmann::json::object();
  if (!arguments)
    return message;
  // "!" is not valid JSON, so the marker cannot be confused with real arguments. The size is
  // checked again because the page script counts UTF-16 units and this counts bytes: a euro sign
  // is 1 there and 3 here.
  if (*arguments == kOversizedArguments || arguments->size() > kMaxBridgeArgumentBytes) {
    message.args_refused =
        JsonRefusal{"args", fmt::format("request larger than {} bytes", kMaxBridgeArgumentBytes)};
    return message;
  }
  auto args = parse_bounded_json(*arguments, kMaxBridgeNestingDepth);
  if (!args) {
    message.args_refused = std::move(args.error());
    // A refusal that names no key is put down to the arguments as a whole.
    if (message.args_refused->key.empty())
      message.args_refused->key = "args";
    return message;
  }
  // Valid JSON that is not an object, such as an array or null, leaves the empty object in place
  // and records no refusal.
  if (args->is_object())
    message.args = std::move(*args);
  return message;
}

}  // namespace quillon
