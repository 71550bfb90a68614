#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "app/command_table.hpp"
#include "bridge/command.hpp"

namespace quillon {

// Admits, decodes and runs command calls, and queues each reply for the
// calling web view. UI thread only.
class Dispatcher {
 public:
  Dispatcher(const CommandTable& table, AppContext& app) : table_(table), app_(app) {}

  void dispatch(BridgeCall call, std::shared_ptr<DeliveryQueue> queue);

 private:
  const CommandTable& table_;
  AppContext& app_;
};

}  // namespace quillon
