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

}  // namespace quillon
