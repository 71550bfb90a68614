#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "shell/delivery_queue.hpp"

namespace quillon {

// A page-created channel as a command sees it: an ordered series of JSON
// messages to one document of one web view. Cheap to copy; every copy names
// the same channel.
class OutputChannel {
 public:
  OutputChannel(std::shared_ptr<DeliveryQueue> queue, std::uint64_t document, std::uint32_t id)
      : queue_(std::move(queue)), document_(document), id_(id) {}

  // Queues one message. Fails once the page closed the channel or its
  // document was replaced: the message cannot be delivered any more.
  Status send(const nlohmann::json& message) const;
  // For messages whose member order is fixed.
  Status send(const nlohmann::ordered_json& message) const;
  // For a message already written as the page's JSON text (see
  // to_page_json).
  Status send_page_json(std::string json) const;

  // True while the page lags behind this channel by more than its window;
  // a producer pauses reading its source until this turns false.
  bool is_over_window() const { return queue_->is_over_window(document_, id_); }
  // Whether the page still has the channel: it has not closed it and its
  // document has not been replaced.
  bool is_open() const { return queue_->is_channel_open(document_, id_); }

  std::uint32_t id() const { return id_; }

 private:
  std::shared_ptr<DeliveryQueue> queue_;
  std::uint64_t document_;
  std::uint32_t id_;
};

// JSON text of a value as the page receives it: compact, UTF-8 kept as is,
// invalid UTF-8 replaced rather than failing.
std::string to_page_json(const nlohmann::json& value);
std::string to_page_json(const nlohmann::ordered_json& value);

// How a page-created output channel travels inside command arguments: this
// prefix followed by the channel's decimal 32-bit id.
inline constexpr std::string_view kChannelPrefix = "__QUILLON_CHANNEL__:";

// The channel id of a reference text, or nothing when the text is not
// exactly the prefix followed by decimal digits of a 32-bit value.
std::optional<std::uint32_t> parse_channel_reference(std::string_view text);

std::string channel_reference(std::uint32_t id);

}  // namespace quillon
