#include <charconv>

#include "shell/output_channel.hpp"

namespace quillon {

std::string to_page_json(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string to_page_json(const nlohmann::ordered_json& value) {
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

Status OutputChannel::send(const nlohmann::ordered_json& message) const {
  return queue_->send(document_, id_, to_page_json(message));
}

Status OutputChannel::send_page_json(std::string json) const {
  return queue_->send(document_, id_, std::move(json));
}

Status OutputChannel::send(const nlohmann::json& message) const {
  return queue_->send(document_, id_, to_page_json(message));
}

std::optional<std::uint32_t> parse_channel_reference(std::string_view text) {
  if (!text.starts_with(kChannelPrefix))
    return std::nullopt;
  std::string_view digits = text.substr(kChannelPrefix.size());
  if (digits.empty() || digits.size() > 10)
    return std::nullopt;
  for (char c : digits) {
    if (c < '0' || c > '9')
      return std::nullopt;
  }
  std::uint32_t id = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
  if (error != std::errc() || end != digits.data() + digits.size())
    return std::nullopt;
  return id;
}

std::string channel_reference(std::uint32_t id) {
  return std::string(kChannelPrefix) + std::to_string(id);
}

}  // namespace quillon
