#pragma once

#include <string_view>

namespace quillon {

// The name of the isolated script world that holds the native message
// handler. Page scripts and frames run in the page's own world and cannot
// reach it.
inline constexpr const char* kBridgeWorld = "quillon-bridge";
// The name of the native message handler inside that world.
inline constexpr const char* kBridgeHandler = "quillon";

// Script of the isolated world, injected at document start into the top frame
// of permitted origins: relays the page API's requests (DOM events carrying
// JSON text) to the native handler.
std::string_view bridge_world_script();

// Script of the page's world, same frame and origins: defines
// window.__QUILLON__ (invoke, Channel, listen) and the delivery function that
// native code calls with batches of replies, channel messages and events.
std::string_view page_api_script();

}  // namespace quillon
