#pragma once

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <spdlog/sinks/base_sink.h>

#include "core/logging.hpp"

namespace quillon::testing {

// Collects the lines one log target writes as "level: text" while it lives.
// Create it before any thread that logs to the target starts and let it go
// after they ended: a logger's list of sinks is not guarded against changes.
class LogCapture {
 public:
  explicit LogCapture(const char* target) : target_(target), sink_(std::make_shared<Sink>()) {
    log::logger(target_).sinks().push_back(sink_);
  }
  ~LogCapture() {
    auto& sinks = log::logger(target_).sinks();
    sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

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
      const auto level = spdlog::level::to_string_view(message.level);
      lines_.push_back(std::string(level.data(), level.size()) + ": " +
                       std::string(message.payload.data(), message.payload.size()));
    }
    void flush_() override {}

   private:
    std::vector<std::string> lines_;  // guarded by base_sink's mutex_
  };

  const char* target_;
  std::shared_ptr<Sink> sink_;
};

}  // namespace quillon::testing
