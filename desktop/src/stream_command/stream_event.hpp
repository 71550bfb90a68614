#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/json_string.hpp"

namespace quillon::stream_event {

// The messages of a streamed command's channel, members in the order shown.

// An output message, {"type":…,"data":…}, as the page's JSON text, written
// directly: output is the bulk of what a command sends, and a general JSON
// writer would cost more than reading it did. `text` is decoded output, so
// valid UTF-8.
inline std::string output_json(std::string_view type, std::string_view text) {
  std::string json;
  json.reserve(text.size() + type.size() + 24);
  json += R"({"type":)";
  append_json_string(json, type);
  json += R"(,"data":)";
  append_json_string(json, text);
  json += '}';
  return json;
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
