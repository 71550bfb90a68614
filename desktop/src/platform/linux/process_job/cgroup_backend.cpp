#include "platform/linux/process_job/cgroup_backend.hpp"
#include "platform/linux/process_job/cgroup_tree.hpp"
#include "platform/linux/process_job/child_process.hpp"
#include "platform/linux/process_job/pidfd_leader.hpp"

#include <fmt/format.h>

#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <charconv>

#include "core/logging.hpp"
#include "platform/async_descriptor.hpp"

namespace quillon::process_job {
namespace {

using Clock = std::chrono::steady_clock;
namespace cgroup = platform::cgroup;

// Without an inotify watch (the per-user watch limit is reached), the group
// is read at this interval instead.
constexpr std::chrono::milliseconds kPollInterval{10};

}  // namespace

platform::OsResult<CgroupJob::Files> CgroupJob::open_files(const std::string& directory) {
  auto events = cgroup::open_events(directory);
  if (!events)
    return std::unexpected(events.error());
  auto kill = cgroup::open_kill(directory);
  if (!kill)
    return std::unexpected(kill.error());
  return Files{.events = std::move(*events), .kill = std::move(*kill)};
}

CgroupJob::CgroupJob(std::string directory, std::shared_ptr<cgroup::CgroupJanitor> janitor,
                     Files files, boost::asio::any_io_executor executor)
    : directory_(std::move(directory)),
      janitor_(std::move(janitor)),
      files_(std::move(files)),
      executor_(std::move(executor)) {}

CgroupJob::~CgroupJob() {
  janitor_->remove_when_empty(&executor_, directory_);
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
    log::app().warn("Cannot kill command group {}: {}", directory_, killed.error().message());
  }

  boost::asio::steady_timer timer(executor);
  std::array<std::uint8_t, 4096> buffer;
  for (;;) {
    auto populated = cgroup::read_populated(files_.events.get());
    if (!populated) {
      log::app().warn("Cannot read the state of command group {}: {}", directory_,
                      populated.error().message());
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

namespace {

namespace cgroup = platform::cgroup;

// How many names are tried when a group of the same name exists already (a
// previous run with our pid left it behind). Such a group is never reused:
// if it was ever killed, the kernel kills every process created into it at
// once.
constexpr int kNameAttempts = 16;

// The pid in a name quillon-job-<pid>-<n>, when the name has that form.
std::optional<int> creator_pid(std::string_view name) {
  if (!name.starts_with(kCommandGroupPrefix)) {
    return std::nullopt;
  }
  name.remove_prefix(kCommandGroupPrefix.size());
  const std::size_t dash = name.find('-');
  if (dash == std::string_view::npos) {
    return std::nullopt;
  }
  int pid = 0;
  const auto [end, error] = std::from_chars(name.data(), name.data() + dash, pid);
  if (error != std::errc() || end != name.data() + dash || pid <= 0) {
    return std::nullopt;
  }
  return pid;
}

// Makes a group in `parent`, puts a short-lived process into it and removes
// it again: whether this kernel and these permissions let us use child
// groups of `parent` for commands.
Status probe_parent(const std::string& parent) {
  const std::string probe = fmt::format("{}/quillon-probe-{}", parent, cgroup::own_process_id());
  static_cast<void>(cgroup::remove_group(probe));
  if (auto made = cgroup::make_group(probe); !made) {
    return fail("cannot create a group in " + parent + ": " +
                (made.error() == std::errc::file_exists ? std::string("it exists already")
                                                        : made.error().message()));
  }
  Status result;
  if (!cgroup::has_kill_file(probe)) {
    result = fail("groups in " + parent + " have no writable cgroup.kill");
  } else if (auto group = cgroup::open_group(probe); !group) {
    result = fail("cannot open a group in " + parent + ": " + group.error().message());
  } else if (auto cloned = platform::probe_clone_into_cgroup(group->get()); !cloned) {
    result = fail("cannot create processes in a group in " + parent + ": " + cloned.error());
  }
  static_cast<void>(cgroup::remove_group(probe));
  return result;
}

}  // namespace

CgroupBackend::CgroupBackend(std::string parent_directory)
    : parent_directory_(std::move(parent_directory)),
      janitor_(std::make_shared<cgroup::CgroupJanitor>()) {}

Result<std::unique_ptr<CgroupBackend>> CgroupBackend::open(std::string parent_directory) {
  if (auto usable = probe_parent(parent_directory); !usable) {
    return fail(usable.error());
  }
  auto backend = std::make_unique<CgroupBackend>(std::move(parent_directory));
  backend->sweep_stale_groups();
  return backend;
}

void CgroupBackend::sweep_stale_groups() {
  auto names = cgroup::child_group_names(parent_directory_);
  if (!names) {
    return;
  }
  for (const std::string& name : *names) {
    // Only groups whose creating process is gone: another running instance
    // of the application may share the parent group, and its empty groups
    // are about to receive a command.
    const std::optional<int> pid = creator_pid(name);
    if (pid && *pid != cgroup::own_process_id() && !cgroup::process_exists(*pid)) {
      janitor_->remove_when_empty(nullptr, parent_directory_ + "/" + name);
    }
  }
}

SpawnResult CgroupBackend::spawn_under_job(const CommandLine& command,
                                           const boost::asio::any_io_executor& executor) {
  collect_finished_leaders();
  // Groups left populated by an earlier run wait on the first command's
  // executor.
  janitor_->watch_on(executor);
  SpawnResult result;

  std::string directory;
  platform::OsStatus made = std::unexpected(std::make_error_code(std::errc::file_exists));
  for (int attempt = 0; attempt < kNameAttempts && !made && made.error() == std::errc::file_exists;
       ++attempt) {
    directory = fmt::format("{}/{}{}-{}", parent_directory_, kCommandGroupPrefix,
                            cgroup::own_process_id(), next_group_.fetch_add(1));
    made = cgroup::make_group(directory);
  }
  if (!made) {
    result.error = spawn_error(made.error() == std::errc::file_exists
                                   ? std::string("no free command group name")
                                   : made.error().message());
    return result;
  }
  auto group = cgroup::open_group(directory);
  if (!group) {
    static_cast<void>(cgroup::remove_group(directory));
    result.error = spawn_error(group.error().message());
    return result;
  }

  // A command whose stop could not be carried out does not start.
  auto files = CgroupJob::open_files(directory);
  if (!files) {
    static_cast<void>(cgroup::remove_group(directory));
    result.error = spawn_error(files.error().message());
    return result;
  }

  platform::ChildSpec spec = child_spec(command, platform::current_environment());
  spec.cgroup_fd = group->get();
  auto child = platform::spawn_child(spec);
  if (!child) {
    // The child, if there was one, has been collected: the group is empty.
    static_cast<void>(cgroup::remove_group(directory));
    result.error = spawn_error(child.error());
    return result;
  }

  return controlled_spawn(
      std::make_unique<CgroupJob>(std::move(directory), janitor_, std::move(*files), executor),
      std::move(*child));
}

}  // namespace quillon::process_job
