#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace quillon::stream_event {

// The messages of a streamed command's channel, members in this order.
inline nlohmann::ordered_json output(std::string_view type, std::string text) {
  nlohmann::ordered_json event;
  event["type"] = type;
  event["data"] = std::move(text);
  return event;
}

inline nlohmann::ordered_json exit(std::int32_t code) {
  nlohmann::ordered_json event;
  event["type"] = "exit";
  event["exitCode"] = code;
  return event;
}

inline nlohmann::ordered_json error(std::string message) {
  nlohmann::ordered_json event;
  event["type"] = "error";
  event["message"] = std::move(message);
  return event;
}

}  // namespace quillon::stream_event
