#pragma once

#include <memory>
#include <optional>
#include <string>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>

#include "shell/shell.hpp"

namespace quillon {

// Asks the shell, on its UI thread, for the current URL of a web view, and
// completes on the caller's executor with the answer. There is no time limit:
// the UI thread answers as soon as it gets to it.
template <typename CompletionToken>
auto async_page_url(Shell& shell, std::string label, CompletionToken&& token) {
  return boost::asio::async_initiate<CompletionToken, void(std::optional<std::string>)>(
      [&shell](auto handler, std::string web_view) {
        auto work = boost::asio::make_work_guard(handler);
        auto shared = std::make_shared<decltype(handler)>(std::move(handler));
        auto guard = std::make_shared<decltype(work)>(std::move(work));
        shell.post_to_main([&shell, shared, guard, web_view = std::move(web_view)] {
          std::optional<std::string> url = shell.web_view_url(web_view);
          auto executor = boost::asio::get_associated_executor(*shared, guard->get_executor());
          boost::asio::post(executor, [shared, guard, url = std::move(url)]() mutable {
            (*shared)(std::move(url));
            guard->reset();
          });
        });
      },
      token, std::move(label));
}

}  // namespace quillon
