/*
 * Runs posted work on one thread driving an io_context, which a work guard keeps alive while the
 * queue is empty.
 */
#include "ui_thread_shell.hpp"

#include <boost/asio/post.hpp>

namespace quillon::bench {

UiThreadShell::UiThreadShell(std::string main_url)
    : main_url_(std::move(main_url)),
      keep_running_(boost::asio::make_work_guard(ui_)),
      thread_([this] { ui_.run(); }) {}

UiThreadShell::~UiThreadShell() {
  keep_running_.reset();
  // Makes run() return without starting work still queued, so join waits at most for the running
  // handler.
  ui_.stop();
  thread_.join();
}

void UiThreadShell::post_to_main(std::function<void()> work) {
  boost::asio::post(ui_, std::move(work));
}

std::optional<std::string> UiThreadShell::web_view_url(std::string_view label) {
  if (label != kMainLabel)
    return std::nullopt;
  return main_url_;
}

}  // namespace quillon::bench
