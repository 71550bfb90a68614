#include "core/logging.hpp"

#include <mutex>

#include <spdlog/cfg/env.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/stdout_color_sinks.h>

namespace quillon::log {
namespace {

constexpr const char* kTargets[] = {kApp, kPty, kKeepAwake, kNotifications, kLifecycle};

std::once_flag g_init_once;

void create_loggers() {
  // One shared sink: the lines of all targets interleave whole, never torn.
  auto sink = std::make_shared<spdlog::sinks::stderr_color_sink_mt>(spdlog::color_mode::automatic);
  sink->set_formatter(std::make_unique<spdlog::pattern_formatter>(
      "%Y-%m-%dT%H:%M:%S.%fZ %^%l%$ %n: %v", spdlog::pattern_time_type::utc));
  for (const char* target : kTargets) {
    auto created = std::make_shared<spdlog::logger>(target, sink);
    created->set_level(spdlog::level::info);
    created->flush_on(spdlog::level::trace);
    spdlog::register_logger(created);
  }
  // Reads SPDLOG_LEVEL and applies it to the registered loggers.
  spdlog::cfg::load_env_levels();
}

}  // namespace

void init_logging() {
  std::call_once(g_init_once, create_loggers);
}

spdlog::logger& logger(const char* target) {
  init_logging();
  auto found = spdlog::get(target);
  if (!found) {
    // Only the fixed targets above exist; an unknown one writes to the
    // application target rather than failing.
    found = spdlog::get(kApp);
  }
  return *found;
}

}  // namespace quillon::log
