/*
 * Drives the admission, registration, stopping and release of streamed commands, with coroutines
 * on a real runtime and the test thread as the commands' owner. A launch is admitted for a page
 * generation and gets a registration, a refusal text or an early cancel. Replacing the page or
 * cancelling an id asks the owner to stop, and others then wait for the outcome the owner
 * publishes on release. An outcome that is unconfirmed or comes too late raises a fence, which
 * blocks later launches and updates.
 */
#include "stream_lifecycle/stream_lifecycle.hpp"

#include <chrono>
#include <future>
#include <thread>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "bridge/runtime.hpp"

namespace quillon {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class Lifecycle : public ::testing::Test {
 protected:
  // Blocks the test thread until the task ends, so it suits only tasks that need nothing more from
  // the test. One that waits for a release made later by the same test must go through start
  // instead.
  template <typename T>
  T run(boost::asio::awaitable<T> task) {
    return start(std::move(task)).get();
  }
  // Runs the task on the command executor and returns at once; its result, or an exception it
  // throws, arrives through the future.
  template <typename T>
  std::future<T> start(boost::asio::awaitable<T> task) {
    return boost::asio::co_spawn(runtime_.command_executor(), std::move(task),
                                 boost::asio::use_future);
  }

  using Launched =
      std::variant<std::unique_ptr<StreamRegistration>, std::string, StreamLifecycle::EarlyCancel>;

  // Admits and registers a command of the current page, as a command's task
  // does: admission, registration and the release of the registry lock on
  // one thread. Returns its registration, or the refusal.
  static boost::asio::awaitable<Launched> admit_and_register(
      std::shared_ptr<StreamLifecycle> lifecycle, std::string id, std::uint64_t generation,
      Clock::time_point deadline) {
    // The arguments are taken by value because they have to live in the coroutine's frame while it
    // is suspended here, after the caller may have moved on.
    auto admission = co_await lifecycle->admit_stream(id, generation, deadline);
    if (auto* proceed = std::get_if<StreamLifecycle::Proceed>(&admission)) {
      // The lock from the admission is still held, so the check for a running id and the new entry
      // form one step. No co_await may come before the unlock, or the coroutine could resume on
      // another thread while holding it.
      auto registration = lifecycle->register_stream(proceed->lock, id);
      proceed->lock.unlock();
      co_return Launched(std::move(registration));
    }
    if (auto* refusal = std::get_if<std::string>(&admission))
      co_return Launched(*refusal);
    co_return Launched(StreamLifecycle::EarlyCancel{});
  }

  // Registers `id` while holding the lock of `admitted_id`'s admission, which
  // skips the already-running check: a second launch under one id.
  static boost::asio::awaitable<std::unique_ptr<StreamRegistration>>
  register_under_another_admission(std::shared_ptr<StreamLifecycle> lifecycle,
                                   std::string admitted_id, std::string id) {
    auto admission = co_await lifecycle->admit_stream(admitted_id, lifecycle->page_generation(),
                                                      Clock::now() + 1s);
    // Throws if the helper's own admission was refused, so `admitted_id` must be free and the
    // session not blocked.
    auto& proceed = std::get<StreamLifecycle::Proceed>(admission);
    auto registration = lifecycle->register_stream(proceed.lock, id);
    proceed.lock.unlock();
    co_return registration;
  }

  // Without a generation the launch belongs to the current page. The call returns once the
  // admission is decided, which can take up to the deadline while commands of an earlier page are
  // still stopping.
  Launched launch(const std::string& id, std::optional<std::uint64_t> generation = std::nullopt,
                  Clock::duration deadline = 10s) {
    return run(admit_and_register(lifecycle_, id,
                                  generation.value_or(lifecycle_->page_generation()),
                                  Clock::now() + deadline));
  }

  // Returns the registration of an admitted launch; otherwise it records a test failure and
  // returns null.
  static std::unique_ptr<StreamRegistration> take(
      std::variant<std::unique_ptr<StreamRegistration>, std::string, StreamLifecycle::EarlyCancel>
          launched) {
    auto* registration = std::get_if<std::unique_ptr<StreamRegistration>>(&launched);
    EXPECT_NE(registration, nullptr);
    return registration ? std::move(*registration) : nullptr;
  }

  // A launch that was not refused gives "(admitted)", and that includes an early cancel.
  static std::string refusal(const std::variant<std::unique_ptr<StreamRegistration>, std::string,
                                                StreamLifecycle::EarlyCancel>& launched) {
    auto* text = std::get_if<std::string>(&launched);
    return text ? *text : "(admitted)";
  }

  // The outcome has to be set before the release, since a release without one is published as an
  // unconfirmed stop. The leading true says that the stop was confirmed.
  static void release_confirmed(StreamRegistration& registration) {
    registration.set_outcome({true, {}, {}, {}, {}});
    registration.release();
  }

  DesktopUpdateState update_state_;
  std::shared_ptr<StreamLifecycle> lifecycle_ = std::make_shared<StreamLifecycle>(update_state_);
  // Declared last and so destroyed first, while the lifecycle and update state that its tasks use
  // still exist.
  Runtime runtime_{2, 1};
};

TEST_F(Lifecycle, SameCommandIdCannotRunTwice) {
  auto first = take(launch("c1"));
  EXPECT_EQ(refusal(launch("c1")), kAlreadyRunningText);
  EXPECT_EQ(lifecycle_->running(), 1u);
  release_confirmed(*first);
  EXPECT_EQ(lifecycle_->running(), 0u);
  EXPECT_TRUE(take(launch("c1")));
}

TEST_F(Lifecycle, PageReplacedBeforeAdmissionIsRefused) {
  const auto arrived = lifecycle_->page_generation();
  // The launch below still carries the generation read before this call, like a request sent by a
  // page that has since been replaced.
  lifecycle_->advance_page_generation(StopRequestSource::document_invalidation);
  EXPECT_EQ(refusal(launch("c1", arrived)), kPageReplacedText);
}

TEST_F(Lifecycle, CancelBeforeStartMeansTheCommandNeverRuns) {
  EXPECT_TRUE(run(lifecycle_->cancel_stream_command("early")));
  EXPECT_TRUE(std::holds_alternative<StreamLifecycle::EarlyCancel>(launch("early")));
  // The same answer again: the first launch does not use up the early cancel.
  EXPECT_TRUE(std::holds_alternative<StreamLifecycle::EarlyCancel>(launch("early")));
}

TEST_F(Lifecycle, FirstStopSourceIsKept) {
  auto registration = take(launch("c1"));
  // Started without waiting, because the cancel finishes only when the registration is released
  // further down.
  auto cancelled = start(lifecycle_->cancel_stream_command("c1"));
  // Waits up to about half a second for the cancel to reach the owner. Without this the page
  // change below could come first and be the source that is kept.
  for (int i = 0; i < 500 && !registration->stop_request()->get(); ++i)
    std::this_thread::sleep_for(1ms);
  lifecycle_->advance_page_generation(StopRequestSource::document_invalidation);
  EXPECT_EQ(registration->stop_request()->get(), StopRequestSource::cancel_ipc);
  release_confirmed(*registration);
  EXPECT_TRUE(cancelled.get());
}

TEST_F(Lifecycle, NewPageWaitsForThePreviousPagesCommands) {
  auto old = take(launch("old"));
  // Returns the new generation, 1 after the first change, and a waiter for each command that is
  // still to stop, here just "old".
  auto [generation, waiters] =
      lifecycle_->advance_page_generation(StopRequestSource::document_invalidation);
  EXPECT_EQ(generation, 1u);
  ASSERT_EQ(waiters.size(), 1u);
  EXPECT_EQ(old->stop_request()->get(), StopRequestSource::document_invalidation);
  // Must be started rather than run: it waits for "old", which this thread releases only after
  // checking that the admission is still pending.
  auto admission = start(admit_and_register(lifecycle_, "new", generation, Clock::now() + 10s));
  EXPECT_EQ(admission.wait_for(50ms), std::future_status::timeout) << "must wait for the old one";
  release_confirmed(*old);
  auto admitted = admission.get();
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<StreamRegistration>>(admitted));
  release_confirmed(*std::get<std::unique_ptr<StreamRegistration>>(admitted));
}

TEST_F(Lifecycle, PreviousPageStillStoppingAtTheDeadline) {
  auto old = take(launch("old"));
  lifecycle_->advance_page_generation(StopRequestSource::document_invalidation);
  // The launch uses the new generation, so it is refused because "old" has not stopped within 100
  // ms, not because its page is gone. This refusal is temporary and raises no fence, as the launch
  // after the release shows.
  EXPECT_EQ(refusal(launch("new", std::nullopt, 100ms)), kStillStoppingText);
  release_confirmed(*old);
  EXPECT_TRUE(take(launch("new")));
}

TEST_F(Lifecycle, UnconfirmedStopFencesTheSessionAndBlocksUpdates) {
  auto old = take(launch("old"));
  lifecycle_->advance_page_generation(StopRequestSource::document_invalidation);
  // Asks for admission only, since no registration should come of it. Whether it is already
  // waiting or arrives after the release, the result must be the same refusal.
  auto admission =
      start(lifecycle_->admit_stream("new", lifecycle_->page_generation(), Clock::now() + 10s));
  // The leading false marks the stop as unconfirmed; the origin given here is the one the fence
  // reports below.
  old->set_outcome({false,
                    FenceOrigin::owner_stop_requested,
                    process_job::StopCleanupFailure::tree_unconfirmed,
                    {},
                    {}});
  old->release();
  auto admitted = admission.get();
  ASSERT_TRUE(std::holds_alternative<std::string>(admitted));
  EXPECT_EQ(std::get<std::string>(admitted), kSessionBlockedText);
  // The fence outlasts the command that caused it, so a launch under an unrelated id is refused
  // too.
  EXPECT_EQ(refusal(launch("later")), kSessionBlockedText);
  ASSERT_TRUE(lifecycle_->fence());
  EXPECT_EQ(lifecycle_->fence()->origin, FenceOrigin::owner_stop_requested);
  EXPECT_EQ(update_state_.try_begin_install().error(), kStopUnconfirmedBlocksUpdate);
}

TEST_F(Lifecycle, OwnerDroppedWithoutAnOutcomePublishesOutcomeMissing) {
  auto registration = take(launch("c1"));
  auto [generation, waiters] =
      lifecycle_->advance_page_generation(StopRequestSource::application_exit);
  // Destroying the registration with no outcome set still has to wake the waiters, or they would
  // wait for an owner that no longer exists. They get an unconfirmed stop, and the fence names the
  // missing outcome as its origin.
  registration.reset();
  EXPECT_EQ(waiters[0]->get(), OutcomeState::unconfirmed);
  EXPECT_EQ(lifecycle_->fence()->origin, FenceOrigin::owner_outcome_missing);
}

TEST_F(Lifecycle, ReleaseNeverRemovesALaterLaunch) {
  auto first = take(launch("c1"));
  // The first launch's entry is replaced by a second launch with the same id
  // (as after a release race); the first owner's release must leave it.
  first->set_outcome({true, {}, {}, {}, {}});
  // Admission is asked for "c2", which is free, and its lock is then used to register "c1" again,
  // replacing the first entry.
  auto second = run(register_under_another_admission(lifecycle_, "c2", "c1"));
  // Launch numbers grow, which tells two registrations with the same id apart.
  EXPECT_GT(second->launch(), first->launch());
  // The id still matches, but the entry now belongs to the second launch. The count stays at 1 and
  // "c1" is still refused as running.
  first->release();
  EXPECT_EQ(lifecycle_->running(), 1u);
  EXPECT_EQ(refusal(launch("c1")), kAlreadyRunningText);
  release_confirmed(*second);
  EXPECT_EQ(lifecycle_->running(), 0u);
}

TEST_F(Lifecycle, CancelWaitsForTheOutcome) {
  auto registration = take(launch("c1"));
  auto cancelled = start(lifecycle_->cancel_stream_command("c1"));
  EXPECT_EQ(cancelled.wait_for(30ms), std::future_status::timeout);
  release_confirmed(*registration);
  EXPECT_TRUE(cancelled.get());

  auto unconfirmed = take(launch("c2"));
  auto refused = start(lifecycle_->cancel_stream_command("c2"));
  // The cancel must have found the running command before it is released; otherwise it would be
  // handled as a cancel for a command that has not started.
  for (int i = 0; i < 500 && !unconfirmed->stop_request()->get(); ++i)
    std::this_thread::sleep_for(1ms);
  // Released without an outcome, so the waiting cancel learns that the stop was not confirmed and
  // returns false.
  unconfirmed->release();
  EXPECT_FALSE(refused.get());
}

TEST_F(Lifecycle, CancelWaitTimeoutFencesWithTheOwnersPhase) {
  auto registration = take(launch("slow"));
  registration->set_phase(process_job::stop_phase::kMarker |
                          process_job::stop_phase::kLeaderPending);
  // The owner stays silent, so the cancel gives up after 50 ms. The fence then records the phase
  // the owner had set last, as a hint of what was still pending.
  EXPECT_FALSE(run(lifecycle_->cancel_stream_command("slow", 50ms)));
  ASSERT_TRUE(lifecycle_->fence());
  EXPECT_EQ(lifecycle_->fence()->origin, FenceOrigin::cancel_wait_timeout);
  EXPECT_EQ(lifecycle_->fence()->phase, "stop_cleanup_leader_pending");
  EXPECT_FALSE(update_state_.try_begin_install());
  release_confirmed(*registration);
}

// From 9 on, the byte is 8 plus flags: 1 for the process tree and 2 for the leader, so 11 = 8 + 1
// + 2 names both. 8 alone has nothing pending and reads as terminal_delivery, like 3 and 7.
TEST(OwnerPhase, NamesOfEveryByte) {
  EXPECT_EQ(owner_phase_name(0), "owner_pending");
  EXPECT_EQ(owner_phase_name(1), "owner_streaming");
  EXPECT_EQ(owner_phase_name(2), "owner_cleanup");
  EXPECT_EQ(owner_phase_name(3), "terminal_delivery");
  EXPECT_EQ(owner_phase_name(7), "terminal_delivery");
  EXPECT_EQ(owner_phase_name(8), "terminal_delivery");
  EXPECT_EQ(owner_phase_name(9), "stop_cleanup_tree_pending");
  EXPECT_EQ(owner_phase_name(10), "stop_cleanup_leader_pending");
  EXPECT_EQ(owner_phase_name(11), "stop_cleanup_tree_and_leader_pending");
}

}  // namespace
}  // namespace quillon
