#pragma once

#include <memory>

#include "process_job/process_job.hpp"

namespace quillon::process_job {

// Picks how this Linux machine runs commands under stop control, and logs
// the choice:
// 1. child groups of the application's own cgroup v2 group, when that group
//    is ours to divide: the root of a hierarchy (a container, or root without
//    a service manager), a group delegated to us, or any writable group on a
//    system that systemd does not manage;
// 2. on a systemd system, a transient scope with Delegate=yes that the user's
//    service manager creates for the application;
// 3. otherwise process groups and the process table (FallbackBackend).
std::unique_ptr<ProcessJobBackend> choose_linux_backend();

}  // namespace quillon::process_job
