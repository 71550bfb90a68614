#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/bounded_json.hpp"

namespace quillon {

// Limits of what a page may send through the bridge, checked before any of
// it is copied or parsed. The argument limit leaves room for the largest
// legitimate argument, a binary save of 24 Mi base64 characters.
inline constexpr std::size_t kMaxBridgeArgumentBytes = 32u << 20;
inline constexpr std::size_t kMaxBridgeHeaderBytes = 1u << 20;
inline constexpr std::size_t kMaxBridgeNestingDepth = 128;
// Length of a document's bridge identity: 128 random bits in lower-case hex.
inline constexpr std::size_t kBridgeDocumentIdLength = 32;

// One message from a document's bridge, as the document's isolated world
// sends it: the document's identity, the origin the isolated world saw, and
// the page's request. The text is
//   <document id> LF <origin> LF <header JSON> [LF <arguments JSON>]
// where the header is {"kind":"hello"}, {"kind":"open"|"close","channel":N}
// or {"kind":"invoke","id":N,"command":"..."}, and the arguments of an
// invocation whose text was over the limit are replaced by "!".
struct BridgeMessage {
  enum class Kind : std::uint8_t { hello, open_channel, close_channel, invoke };

  Kind kind = Kind::hello;
  std::string document;                     // the sending document's bridge identity
  std::string origin;                       // that document's origin (scheme://host[:port])
  std::uint32_t channel = 0;                // open_channel, close_channel
  std::uint64_t call_id = 0;                // invoke
  std::string command;                      // invoke
  nlohmann::json args;                      // invoke: an object when it decoded
  std::optional<JsonRefusal> args_refused;  // invoke: why the arguments did not decode
};

// Decodes one bridge message. Nothing when it cannot be answered: no valid
// identity or origin, a header that is not one of the shapes above, or an
// invocation without a call id. Arguments that are too large, too deep or
// not JSON still give an invocation, with the refusal to answer it with.
std::optional<BridgeMessage> decode_bridge_message(std::string text);

}  // namespace quillon
