#pragma once

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <spdlog/sinks/base_sink.h>

#include "core/logging.hpp"

namespace quillon::testing {

// Collects the lines of the keep-awake log target as "level: text" while it
// lives. Create it before any keep-awake thread starts and let it go after
// they ended: a logger's list of sinks is not guarded against changes.
class KeepAwakeLogCapture {
 public:
  KeepAwakeLogCapture() : sink_(std::make_shared<Sink>()) {
    log::logger(log::kKeepAwake).sinks().push_back(sink_);
  }
  ~KeepAwakeLogCapture() {
    auto& sinks = log::logger(log::kKeepAwake).sinks();
    sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
  }
  KeepAwakeLogCapture(const KeepAwakeLogCapture&) = delete;
  KeepAwakeLogCapture& operator=(const KeepAwakeLogCapture&) = delete;

  std::vector<std::string> lines() const { return sink_->lines(); }

 private:
  class Sink final : public spdlog::sinks::base_sink<std::mutex> {
   public:
    std::vector<std::string> lines() {
      std::lock_guard lock(mutex_);
      return lines_;
    }

   protected:
    void sink_it_(const spdlog::details::log_msg& message) override {
      lines_.push_back(std::string(spdlog::level::to_string_view(message.level).data(),
                                   spdlog::level::to_string_view(message.level).size()) +
                       ": " + std::string(message.payload.data(), message.payload.size()));
    }
    void flush_() override {}

   private:
    std::vector<std::string> lines_;  // guarded by base_sink's mutex_
  };

  std::shared_ptr<Sink> sink_;
};

}  // namespace quillon::testing
