/*
 * Keeps the registry of running streamed commands and decides when a new one may start.
 * admit_stream checks a start and hands back the held registry lock, under which register_stream
 * adds the entry; the registration it returns shares its stop, outcome and phase cells with that
 * entry. Stop requests go in through the entry, and release publishes the outcome that
 * cancel_stream_command and later admissions wait for. An unconfirmed outcome, or a cancel wait
 * that runs out, sets the fence that blocks further admissions.
 */
#include "stream_lifecycle/stream_lifecycle.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace quillon {
namespace {

using namespace boost::asio::experimental::awaitable_operators;
constexpr auto kNoThrow = boost::asio::as_tuple(boost::asio::use_awaitable);

// Waits until the cell leaves `pending` or the deadline passes; returns the
// state seen last.
boost::asio::awaitable<OutcomeState> wait_outcome(OutcomeCell& cell,
                                                  std::chrono::steady_clock::time_point deadline) {
  auto executor = co_await boost::asio::this_coro::executor;
  boost::asio::steady_timer timer(executor, deadline);
  for (;;) {
    auto [state, version] = cell.snapshot();
    // The state is looked at before the deadline, so an outcome already settled is returned even
    // when the deadline has passed.
    if (state != OutcomeState::pending)
      co_return state;
    if (std::chrono::steady_clock::now() >= deadline)
      co_return state;
    co_await (cell.async_wait_change(version, kNoThrow) || timer.async_wait(kNoThrow));
  }
}

}  // namespace

StreamRegistration::StreamRegistration(std::shared_ptr<StreamLifecycle> lifecycle,
                                       std::string command_id, std::uint64_t launch,
                                       std::shared_ptr<StopCell> stop,
                                       std::shared_ptr<OutcomeCell> outcome,
                                       process_job::OwnerPhaseCell phase)
    : lifecycle_(std::move(lifecycle)),
      command_id_(std::move(command_id)),
      launch_(launch),
      stop_(std::move(stop)),
      outcome_cell_(std::move(outcome)),
      phase_(std::move(phase)) {}

StreamRegistration::~StreamRegistration() {
  // An owner that ends without releasing publishes what it has: by default
  // the unconfirmed owner_outcome_missing record.
  release();
}

void StreamRegistration::release() {
  if (released_)
    return;
  // Makes the destructor's call after an explicit release do nothing. The outcome must be recorded
  // before the first call, which is the one that publishes it.
  released_ = true;
  lifecycle_->release(*this);
}

std::uint64_t StreamLifecycle::page_generation() const {
  std::lock_guard lock(mutex_);
  return page_generation_;
}

std::optional<StreamFence> StreamLifecycle::fence() const {
  std::lock_guard lock(mutex_);
  return fence_;
}

std::size_t StreamLifecycle::running() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

boost::asio::awaitable<StreamLifecycle::Admission> StreamLifecycle::admit_stream(
    std::string command_id, std::uint64_t generation,
    std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    RegistryLock lock(mutex_);
    // Checked before the refusals, so an id cancelled ahead of its start yields EarlyCancel even
    // if the page has changed or a fence is set.
    if (cancelled_ids_.contains(command_id))
      co_return EarlyCancel{};
    if (page_generation_ != generation)
      co_return std::string(kPageReplacedText);
    if (fence_)
      co_return std::string(kSessionBlockedText);
    std::vector<OutcomeWaiter> older;
    for (const auto& [id, entry] : entries_) {
      if (entry.generation < generation)
        older.push_back(entry.outcome);
    }
    if (!older.empty()) {
      // release needs this lock to remove an entry and publish its outcome, so waiting with it
      // held would keep the older commands from finishing.
      lock.unlock();
      const WaitResult waited = co_await wait_for_outcomes(std::move(older), deadline);
      switch (waited) {
        case WaitResult::all_confirmed:
          // The registry may have changed while unlocked, so every check is made again.
          continue;
        case WaitResult::some_unconfirmed:
          co_return std::string(kSessionBlockedText);
        case WaitResult::deadline_passed:
          co_return std::string(kStillStoppingText);
      }
    }
    // Comes after the wait, so an id still held by an older page's command is waited for, while
    // one running on this page is refused.
    if (entries_.contains(command_id))
      co_return std::string(kAlreadyRunningText);
    // The lock travels with the result, so the registry cannot change between these checks and
    // register_stream.
    co_return Proceed{std::move(lock)};
  }
}

std::unique_ptr<StreamRegistration> StreamLifecycle::register_stream(
    const RegistryLock&, const std::string& command_id) {
  // Tells apart commands that use the same id at different times; release compares it so that it
  // cannot erase a newer command's entry.
  ++launch_counter_;
  Entry entry{
      .stop = std::make_shared<StopCell>(std::nullopt),
      .outcome = std::make_shared<OutcomeCell>(OutcomeState::pending),
      .phase = std::make_shared<std::atomic<std::uint8_t>>(owner_phase::kPending),
      .launch = launch_counter_,
      .generation = page_generation_,
  };
  entries_.insert_or_assign(command_id, entry);
  return std::unique_ptr<StreamRegistration>(new StreamRegistration(
      shared_from_this(), command_id, entry.launch, entry.stop, entry.outcome, entry.phase));
}

void StreamLifecycle::fence_if_absent(const RegistryLock&, StopOutcome outcome) {
  if (!fence_)
    fence_ = std::move(outcome);
}

void StreamLifecycle::request_stop(const Entry& entry, StopRequestSource source) {
  entry.stop->modify([source](std::optional<StopRequestSource>& current) {
    if (!current)
      current = source;
  });
}

std::pair<std::uint64_t, std::vector<OutcomeWaiter>> StreamLifecycle::advance_page_generation(
    StopRequestSource source) {
  std::lock_guard lock(mutex_);
  // Advancing first makes the current page's commands older: going from 4 to 5 stops the entries
  // of generation 4.
  const std::uint64_t advanced = ++page_generation_;
  std::vector<OutcomeWaiter> waiters;
  for (const auto& [id, entry] : entries_) {
    if (entry.generation < advanced) {
      request_stop(entry, source);
      waiters.push_back(entry.outcome);
    }
  }
  return {advanced, std::move(waiters)};
}

boost::asio::awaitable<StreamLifecycle::WaitResult> StreamLifecycle::wait_for_outcomes(
    std::vector<OutcomeWaiter> waiters, std::chrono::steady_clock::time_point deadline) {
  bool all_confirmed = true;
  // The waits share one fixed deadline, so a longer list does not extend it. An unconfirmed
  // outcome does not end the loop: if the first is unconfirmed and the second still pending at the
  // deadline, the result is deadline_passed. An empty list counts as all confirmed.
  for (const OutcomeWaiter& waiter : waiters) {
    const OutcomeState state = co_await wait_outcome(*waiter, deadline);
    if (state == OutcomeState::pending)
      co_return WaitResult::deadline_passed;
    if (state == OutcomeState::unconfirmed)
      all_confirmed = false;
  }
  co_return all_confirmed ? WaitResult::all_confirmed : WaitResult::some_unconfirmed;
}

void StreamLifecycle::release(StreamRegistration& registration) {
  const bool confirmed = registration.outcome_.confirmed;
  {
    std::lock_guard lock(mutex_);
    auto found = entries_.find(registration.command_id_);
    if (found != entries_.end() && found->second.launch == registration.launch_) {
      entries_.erase(found);
    }
    if (!confirmed && !fence_)
      fence_ = registration.outcome_;
  }
  // The update-state lock is taken only after the registry lock is released.
  if (!confirmed)
    update_state_.mark_stop_unconfirmed();
  // Published last, so a waiter that wakes finds the entry gone and the fence already set if one
  // was due. admit_stream relies on this when it repeats its checks.
  registration.outcome_cell_->set(confirmed ? OutcomeState::confirmed : OutcomeState::unconfirmed);
}

boost::asio::awaitable<bool> StreamLifecycle::cancel_stream_command(
    std::string command_id, std::chrono::steady_clock::duration wait) {
  OutcomeWaiter waiter;
  std::uint64_t launch = 0;
  {
    std::lock_guard lock(mutex_);
    // Recorded even when nothing runs under the id, so that admit_stream turns away a start that
    // arrives after its own cancel.
    cancelled_ids_.insert(command_id);
    auto found = entries_.find(command_id);
    if (found != entries_.end()) {
      request_stop(found->second, StopRequestSource::cancel_ipc);
      waiter = found->second.outcome;
      launch = found->second.launch;
    }
  }
  if (!waiter)
    co_return true;
  const auto deadline = std::chrono::steady_clock::now() + wait;
  std::vector<OutcomeWaiter> waiters{waiter};
  const WaitResult waited = co_await wait_for_outcomes(std::move(waiters), deadline);
  switch (waited) {
    case WaitResult::all_confirmed:
      co_return true;
    case WaitResult::some_unconfirmed:
      co_return false;
    case WaitResult::deadline_passed:
      break;
  }
  {
    std::lock_guard lock(mutex_);
    if (!fence_) {
      // The command may have been released between the end of the wait and this lock. Its entry is
      // then gone, or belongs to another launch, and the phase is recorded as released.
      auto found = entries_.find(command_id);
      const std::string phase = found != entries_.end() && found->second.launch == launch
                                    ? std::string(owner_phase_name(found->second.phase->load()))
                                    : std::string(kReleasedPhase);
      fence_ = StopOutcome{false, FenceOrigin::cancel_wait_timeout, {}, {}, phase};
    }
  }
  update_state_.mark_stop_unconfirmed();
  co_return false;
}

}  // namespace quillon
