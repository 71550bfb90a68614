#include "platform/linux/process_job/pidfd_leader.hpp"
#include "platform/linux/process_job/child_process.hpp"

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <memory>
#include <mutex>
#include <vector>

namespace quillon::process_job {
namespace {

using Clock = std::chrono::steady_clock;
using platform::ChildExitStatus;

// The wait also checks again after an interval that starts short and
// doubles up to a second, as a backstop: a wait that the system never wakes
// then costs a bounded delay instead of never ending.
constexpr std::chrono::milliseconds kFirstRecheck{10};
constexpr std::chrono::milliseconds kLongestRecheck{1000};

struct FinishedLeaders {
  std::mutex mutex;
  std::vector<OwnedFd> handles;
};

FinishedLeaders& finished_leaders() {
  // Never destroyed: leaders may go while the program exits.
  static auto* leaders = new FinishedLeaders();
  return *leaders;
}

// Completes once the process of `pidfd` has exited. Asio watches descriptors
// edge-triggered and a pidfd turns readable only once, when the process
// exits; an exit that fell between the last look and the moment the wait is
// queued would never wake it. So the wait is queued first and the process
// looked at after: an exit seen then completes the wait at once, and a later
// one wakes the queued wait. The look ends before the queued wait can
// complete, since the caller's executor runs one handler at a time.
template <typename CompletionToken>
auto async_wait_for_exit(boost::asio::posix::stream_descriptor& watched, int pidfd,
                         CompletionToken&& token) {
  return boost::asio::async_initiate<CompletionToken, void(boost::system::error_code)>(
      [&watched, pidfd](auto handler) {
        auto seen_at_once = std::make_shared<bool>(false);
        auto slot = boost::asio::get_associated_cancellation_slot(handler);
        auto executor = boost::asio::get_associated_executor(handler, watched.get_executor());
        watched.async_wait(boost::asio::posix::stream_descriptor::wait_read,
                           boost::asio::bind_cancellation_slot(
                               slot, boost::asio::bind_executor(
                                         executor, [handler = std::move(handler), seen_at_once](
                                                       boost::system::error_code error) mutable {
                                           if (*seen_at_once)
                                             error = {};
                                           std::move(handler)(error);
                                         })));
        if (platform::peek_child_exit(pidfd).kind != ChildExitStatus::Kind::running) {
          *seen_at_once = true;
          watched.cancel();
        }
      },
      token);
}

LeaderExit failed_wait(std::string error) {
  return LeaderExit{
      .kind = LeaderExit::Kind::wait_failed, .exit_code = 0, .error = std::move(error)};
}

}  // namespace

PidfdLeader::PidfdLeader(int pid, OwnedFd pidfd) : pid_(pid), pidfd_(std::move(pidfd)) {}

PidfdLeader::~PidfdLeader() {
  if (exit_code_ || !pidfd_) {
    return;
  }
  if (platform::collect_child_exit(pidfd_.get()).kind != ChildExitStatus::Kind::running) {
    return;
  }
  FinishedLeaders& leaders = finished_leaders();
  std::lock_guard lock(leaders.mutex);
  leaders.handles.push_back(std::move(pidfd_));
}

void collect_finished_leaders() {
  FinishedLeaders& leaders = finished_leaders();
  std::lock_guard lock(leaders.mutex);
  std::erase_if(leaders.handles, [](const OwnedFd& handle) {
    return platform::collect_child_exit(handle.get()).kind != ChildExitStatus::Kind::running;
  });
}

boost::asio::awaitable<LeaderExit> PidfdLeader::wait(
    boost::asio::any_io_executor executor, std::optional<std::chrono::milliseconds> limit) {
  using namespace boost::asio::experimental::awaitable_operators;
  if (exit_code_) {
    co_return LeaderExit{.kind = LeaderExit::Kind::exited, .exit_code = *exit_code_};
  }
  const std::optional<Clock::time_point> deadline =
      limit ? std::optional(Clock::now() + *limit) : std::nullopt;

  // Asio owns and closes the descriptor it watches, so it gets a copy; the
  // leader keeps its own handle for collecting and probing.
  auto copy = platform::duplicate_fd(pidfd_.get());
  if (!copy) {
    co_return failed_wait(copy.error());
  }
  boost::asio::posix::stream_descriptor exited(executor);
  boost::system::error_code assign_error;
  exited.assign(copy->release(), assign_error);
  if (assign_error) {
    co_return failed_wait(assign_error.message());
  }
  boost::asio::steady_timer timer(executor);
  std::chrono::milliseconds recheck = kFirstRecheck;

  for (;;) {
    const ChildExitStatus status = platform::collect_child_exit(pidfd_.get());
    switch (status.kind) {
      case ChildExitStatus::Kind::exited:
        exit_code_ = status.exit_code;
        co_return LeaderExit{.kind = LeaderExit::Kind::exited, .exit_code = status.exit_code};
      case ChildExitStatus::Kind::collected:
        // Something else in the process collected our child's exit (a wait
        // for any child); its code is lost.
        co_return failed_wait("the leader's exit was collected elsewhere");
      case ChildExitStatus::Kind::failed:
        co_return failed_wait(status.error);
      case ChildExitStatus::Kind::running:
        break;
    }
    const Clock::time_point now = Clock::now();
    if (deadline && now >= *deadline) {
      co_return LeaderExit{.kind = LeaderExit::Kind::timed_out};
    }
    Clock::time_point wake = now + recheck;
    if (deadline) {
      wake = std::min(wake, *deadline);
    }
    recheck = std::min(recheck * 2, kLongestRecheck);
    timer.expires_at(wake);
    auto woken = co_await (async_wait_for_exit(exited, pidfd_.get(),
                                               boost::asio::as_tuple(boost::asio::use_awaitable)) ||
                           timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable)));
    if (woken.index() == 0) {
      const auto [error] = std::get<0>(woken);
      if (error == boost::asio::error::operation_aborted) {
        co_return failed_wait("the wait was cancelled");
      }
      if (error) {
        co_return failed_wait(error.message());
      }
    } else if (std::get<0>(std::get<1>(woken)) == boost::asio::error::operation_aborted) {
      co_return failed_wait("the wait was cancelled");
    }
  }
}

LeaderState PidfdLeader::probe() {
  if (exit_code_ || !pidfd_) {
    return LeaderState::handle_unavailable;
  }
  const ChildExitStatus status = platform::peek_child_exit(pidfd_.get());
  switch (status.kind) {
    case ChildExitStatus::Kind::exited:
      return LeaderState::signaled;
    case ChildExitStatus::Kind::running:
      return LeaderState::unsignaled;
    case ChildExitStatus::Kind::collected:
      return LeaderState::handle_unavailable;
    case ChildExitStatus::Kind::failed:
      return LeaderState::probe_failed;
  }
  return LeaderState::probe_failed;
}

void PidfdLeader::terminate() {
  if (pidfd_ && !exit_code_) {
    static_cast<void>(platform::kill_process_handle(pidfd_.get()));
  }
}

}  // namespace quillon::process_job
