#include "process_job/cgroup_backend.hpp"

#include <charconv>

#include <fmt/format.h>

#include "core/logging.hpp"
#include "platform/cgroup_tree.hpp"
#include "platform/process_job_spawn.hpp"
#include "process_job/cgroup_job.hpp"
#include "process_job/child_spec.hpp"
#include "process_job/pidfd_leader.hpp"

namespace quillon::process_job {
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
  if (auto made = cgroup::make_group(probe); !made || !*made) {
    return fail("cannot create a group in " + parent + ": " +
                (made ? std::string("it exists already") : made.error()));
  }
  Status result;
  if (!cgroup::has_kill_file(probe)) {
    result = fail("groups in " + parent + " have no writable cgroup.kill");
  } else if (auto group = cgroup::open_group(probe); !group) {
    result = fail("cannot open a group in " + parent + ": " + group.error());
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
      janitor_->remove_when_empty(parent_directory_ + "/" + name);
    }
  }
}

SpawnResult CgroupBackend::spawn_under_job(const CommandLine& command) {
  collect_finished_leaders();
  SpawnResult result;

  std::string directory;
  Result<bool> made = false;
  for (int attempt = 0; attempt < kNameAttempts && made && !*made; ++attempt) {
    directory = fmt::format("{}/{}{}-{}", parent_directory_, kCommandGroupPrefix,
                            cgroup::own_process_id(), next_group_.fetch_add(1));
    made = cgroup::make_group(directory);
  }
  if (!made || !*made) {
    result.error = spawn_error(made ? std::string("no free command group name") : made.error());
    return result;
  }
  auto group = cgroup::open_group(directory);
  if (!group) {
    static_cast<void>(cgroup::remove_group(directory));
    result.error = spawn_error(group.error());
    return result;
  }

  // A command whose stop could not be carried out does not start.
  auto files = CgroupJob::open_files(directory);
  if (!files) {
    static_cast<void>(cgroup::remove_group(directory));
    result.error = spawn_error(files.error());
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
      std::make_unique<CgroupJob>(std::move(directory), janitor_, std::move(*files)),
      std::move(*child));
}

}  // namespace quillon::process_job
