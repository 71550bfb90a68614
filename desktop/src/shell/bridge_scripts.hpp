#pragma once

#include <string_view>

namespace quillon {

// The name of the isolated script world that holds the native message
// handler and each document's bridge identity. Page scripts and frames run
// in the page's own world and cannot reach it.
inline constexpr const char* kBridgeWorld = "quillon-bridge";
// The name of the native message handler inside that world.
inline constexpr const char* kBridgeHandler = "quillon";

// Script of the isolated world, injected at document start into the top frame
// of permitted origins. It makes the document's bridge identity, introduces
// the document to native code, relays the page API's requests (DOM events
// carrying text) with the identity and the document's origin, bounded in
// size, and takes delivery batches from native code: only batches addressed
// to its own document are passed on to the page, the rest are dropped.
std::string_view bridge_world_script();

// Script of the page's world, same frame and origins: defines
// window.__QUILLON__ (invoke, Channel, listen) and takes the batches its
// isolated world passes on.
std::string_view page_api_script();

}  // namespace quillon
