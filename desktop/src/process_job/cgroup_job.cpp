#include "process_job/cgroup_job.hpp"

#include <array>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/logging.hpp"
#include "platform/async_descriptor.hpp"
#include "platform/cgroup_tree.hpp"

namespace quillon::process_job {
namespace {

using Clock = std::chrono::steady_clock;
namespace cgroup = platform::cgroup;

// Without an inotify watch (the per-user watch limit is reached), the group
// is read at this interval instead.
constexpr std::chrono::milliseconds kPollInterval{10};

}  // namespace

Result<CgroupJob::Files> CgroupJob::open_files(const std::string& directory) {
  auto events = cgroup::open_events(directory);
  if (!events)
    return fail(events.error());
  auto kill = cgroup::open_kill(directory);
  if (!kill)
    return fail(kill.error());
  return Files{.events = std::move(*events), .kill = std::move(*kill)};
}

CgroupJob::CgroupJob(std::string directory, std::shared_ptr<cgroup::CgroupJanitor> janitor,
                     Files files)
    : directory_(std::move(directory)), janitor_(std::move(janitor)), files_(std::move(files)) {}

CgroupJob::~CgroupJob() {
  janitor_->remove_when_empty(directory_);
}

boost::asio::awaitable<bool> CgroupJob::terminate_and_confirm(boost::asio::any_io_executor executor,
                                                              std::chrono::milliseconds deadline) {
  using namespace boost::asio::experimental::awaitable_operators;
  const Clock::time_point deadline_at = Clock::now() + deadline;

  // The watch exists before the kill, so no change after the kill goes
  // unseen. Reading the inotify descriptor both waits and consumes the
  // events; unlike a bare readiness wait, a read that starts after the event
  // still finds it queued.
  platform::AsyncDescriptor changes(executor);
  if (auto watch = cgroup::watch_events(directory_))
    changes.assign(std::move(*watch));
  if (auto killed = cgroup::kill_group(files_.kill.get()); !killed) {
    log::app().warn("Cannot kill command group {}: {}", directory_, killed.error());
  }

  boost::asio::steady_timer timer(executor);
  std::array<std::uint8_t, 4096> buffer;
  for (;;) {
    auto populated = cgroup::read_populated(files_.events.get());
    if (!populated) {
      log::app().warn("Cannot read the state of command group {}: {}", directory_,
                      populated.error());
      co_return false;
    }
    if (!*populated) {
      co_return true;
    }
    const Clock::time_point now = Clock::now();
    if (now >= deadline_at) {
      co_return false;
    }
    if (!changes.is_open()) {
      timer.expires_at(std::min(deadline_at, now + kPollInterval));
      auto [error] = co_await timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
      if (error == boost::asio::error::operation_aborted) {
        co_return false;
      }
      continue;
    }
    timer.expires_at(deadline_at);
    auto woken = co_await (
        changes.async_read_some(buffer, boost::asio::as_tuple(boost::asio::use_awaitable)) ||
        timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable)));
    if (woken.index() == 0) {
      const auto [error, bytes] = std::get<0>(woken);
      if (error == boost::asio::error::operation_aborted) {
        co_return false;
      }
      if (error) {
        // The watch broke; reading at intervals still confirms.
        changes.close();
      }
    } else if (std::get<0>(std::get<1>(woken)) == boost::asio::error::operation_aborted) {
      co_return false;
    }
  }
}

}  // namespace quillon::process_job
