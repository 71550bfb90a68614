#pragma once

#include <optional>
#include <string>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "shell/shell.hpp"

namespace quillon::bench {

// A shell without a window whose UI thread is a thread of its own that runs
// posted work as soon as it arrives, the way the window's event loop wakes
// for it. The main web view shows a fixed URL. The thread starts with the
// shell and is joined by its destructor.
class UiThreadShell final : public Shell {
 public:
  explicit UiThreadShell(std::string main_url);
  UiThreadShell(const UiThreadShell&) = delete;
  UiThreadShell& operator=(const UiThreadShell&) = delete;
  ~UiThreadShell() override;

  void post_to_main(std::function<void()> work) override;
  std::optional<std::string> web_view_url(std::string_view label) override;
  void focus_main_window() override {}
  void emit_event(std::string_view, std::string_view, const nlohmann::json&) override {}
  void request_exit() override {}

 private:
  const std::string main_url_;
  boost::asio::io_context ui_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> keep_running_;
  std::thread thread_;
};

}  // namespace quillon::bench
