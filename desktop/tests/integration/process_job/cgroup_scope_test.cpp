#include <fcntl.h>
#include <gio/gio.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "core/uuid.hpp"
#include "platform/linux/process_job/cgroup_scope.hpp"
#include "test_processes.hpp"

extern char** environ;

namespace quillon::platform::cgroup {
namespace {

using namespace std::chrono_literals;

constexpr const char* kPython = "/usr/bin/python3";

// Returns the child's pid, or -1 when it could not be spawned; the caller must hand the pid to
// end_program. posix_spawn does not search PATH, so argv needs a path as its first element. A
// negative stdout_fd leaves standard output shared with the test program.
pid_t start_program(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env,
                    int stdout_fd) {
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    environment.emplace_back(*entry);
  }
  environment.insert(environment.end(), extra_env.begin(), extra_env.end());
  std::vector<char*> args;
  for (const std::string& arg : argv) {
    // The pointers borrow from argv here and from environment below, so neither may change before
    // posix_spawn returns. The cast only satisfies its signature.
    args.push_back(const_cast<char*>(arg.c_str()));
  }
  args.push_back(nullptr);
  std::vector<char*> envp;
  for (const std::string& entry : environment) {
    envp.push_back(const_cast<char*>(entry.c_str()));
  }
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (stdout_fd >= 0) {
    // The copy made as descriptor 1 does not inherit close-on-exec, so the child keeps it while
    // the pipe's original ends close at exec.
    posix_spawn_file_actions_adddup2(&actions, stdout_fd, 1);
  }
  pid_t pid = -1;
  const int error = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return error == 0 ? pid : -1;
}

// Waiting after the kill reaps the child, so no zombie is left. The check matters: kill with -1
// would signal every process the user may signal, and with 0 the test's own process group.
void end_program(pid_t pid) {
  if (pid > 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
}

// A private session bus with a scripted service manager on it
// (python3-dbusmock's systemd template), both ended with the fixture.
class MockServiceManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::access(kPython, X_OK) != 0 ||
        std::system("/usr/bin/python3 -c 'import dbusmock' 2>/dev/null") != 0) {
      GTEST_SKIP() << "python3-dbusmock is not installed";
    }
    int address_pipe[2];
    ASSERT_EQ(::pipe2(address_pipe, O_CLOEXEC), 0);
    bus_ = start_program({"/usr/bin/dbus-daemon", "--session", "--nofork", "--print-address=1"}, {},
                         address_pipe[1]);
    ::close(address_pipe[1]);
    // The parent's write end is closed by now, so a daemon that dies early gives end of file at
    // once instead of using up the 20 seconds.
    process_job::OwnedFd address_read(address_pipe[0]);
    ASSERT_GT(bus_, 0);
    address_ = testing::read_until(address_read, "\n", 20s);
    ASSERT_NE(address_.find('\n'), std::string::npos) << "no bus address";
    address_.erase(address_.find('\n'));

    log_ = ::testing::TempDir() + "/service-manager-" + Uuid::new_v4().simple() + ".log";
    manager_ = start_program({kPython, "-m", "dbusmock", "--session", "-t", "systemd", "-l", log_},
                             {"DBUS_SESSION_BUS_ADDRESS=" + address_}, -1);
    ASSERT_GT(manager_, 0);
    GError* error = nullptr;
    connection_ = g_dbus_connection_new_for_address_sync(
        address_.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    ASSERT_NE(connection_, nullptr) << error->message;
    // A started process is not yet a reachable service: requests can only find the manager once it
    // owns its name on the bus.
    ASSERT_TRUE(testing::eventually([&] { return manager_on_bus(); }));
  }

  // Runs after a skipped or failed SetUp too, so each step must cope with a resource that was
  // never created.
  void TearDown() override {
    if (connection_ != nullptr) {
      g_dbus_connection_close_sync(connection_, nullptr, nullptr);
      g_object_unref(connection_);
    }
    end_program(manager_);
    end_program(bus_);
    if (!log_.empty()) {
      std::filesystem::remove(log_);
    }
  }

  // The bus itself answers this question, so it works with the manager gone. A failed or timed out
  // call counts as "not there".
  bool manager_on_bus() {
    GVariant* reply = g_dbus_connection_call_sync(
        connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "NameHasOwner", g_variant_new("(s)", "org.freedesktop.systemd1"), G_VARIANT_TYPE("(b)"),
        G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr);
    if (reply == nullptr) {
      return false;
    }
    gboolean owned = FALSE;
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
    return owned == TRUE;
  }

  // Replaces the manager's StartTransientUnit with `code` (Python, with
  // `args` and `self`; it sets `ret`).
  void script_start_transient_unit(const std::string& code) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        connection_, "org.freedesktop.systemd1", "/org/freedesktop/systemd1",
        "org.freedesktop.DBus.Mock", "AddMethod",
        g_variant_new("(sssss)", "org.freedesktop.systemd1.Manager", "StartTransientUnit",
                      "ssa(sv)a(sa(sv))", "o", code.c_str()),
        nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    ASSERT_NE(reply, nullptr) << error->message;
    g_variant_unref(reply);
  }

  // A log that cannot be opened yields an empty text, which then fails the caller's search.
  std::string manager_log() const {
    std::ifstream file(log_);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
  }

  // The values -1 and null mean "not started", which is what TearDown relies on.
  pid_t bus_ = -1;
  pid_t manager_ = -1;
  std::string address_;
  std::string log_;
  GDBusConnection* connection_ = nullptr;
};

// Uses the template's own StartTransientUnit. The pid 4242 is only a number to look for: it must
// arrive in the log as a UInt32 inside the PIDs array.
TEST_F(MockServiceManagerTest, AsksForADelegatedScopeAndWaitsForItsJob) {
  const Status result = request_delegated_scope(address_, "quillon-desktop-4242.scope", 4242, 10s);
  ASSERT_TRUE(result) << result.error();
  const std::string log = manager_log();
  EXPECT_NE(log.find("StartTransientUnit \"quillon-desktop-4242.scope\" \"fail\""),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("dbus.String('PIDs'), dbus.Array([dbus.UInt32(4242)]"), std::string::npos)
      << log;
  EXPECT_NE(log.find("dbus.String('Delegate'), dbus.Boolean(True"), std::string::npos) << log;
}

TEST_F(MockServiceManagerTest, ReportsAJobThatFailed) {
  // The signal goes out before the method's reply, as a fast manager's may.
  script_start_transient_unit(
      "self.EmitSignal('org.freedesktop.systemd1.Manager', 'JobRemoved', 'uoss', "
      "[77, '/org/freedesktop/systemd1/job/77', args[0], 'failed']); "
      "ret = '/org/freedesktop/systemd1/job/77'");
  // The signal and the reply name the same job path, ending in 77, and the signal's result
  // "failed" must turn up as the last word of the error.
  const Status result = request_delegated_scope(address_, "quillon-desktop-1.scope", 1, 10s);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(),
            "the service manager's job for quillon-desktop-1.scope ended with failed");
}

// The reply names a job but no JobRemoved signal follows, so only the 300 ms limit can end the
// wait.
TEST_F(MockServiceManagerTest, GivesUpOnAJobThatNeverEnds) {
  script_start_transient_unit("ret = '/org/freedesktop/systemd1/job/78'");
  const Status result = request_delegated_scope(address_, "quillon-desktop-1.scope", 1, 300ms);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(),
            "the service manager did not finish creating quillon-desktop-1.scope in time");
}

TEST_F(MockServiceManagerTest, FailsWithoutAServiceManagerOnTheBus) {
  end_program(manager_);
  // The pid has been reaped and may be given to another process, so TearDown must not signal it
  // again.
  manager_ = -1;
  ASSERT_TRUE(testing::eventually([&] { return !manager_on_bus(); }));
  const Status result = request_delegated_scope(address_, "quillon-desktop-1.scope", 1, 5s);
  EXPECT_FALSE(result);
}

// Needs no fixture, so it also runs where dbusmock is not installed.
TEST(RequestDelegatedScope, FailsWithoutABus) {
  const Status result = request_delegated_scope("unix:path=/nonexistent/" + Uuid::new_v4().simple(),
                                                "quillon-desktop-1.scope", 1, 1s);
  EXPECT_FALSE(result);
}

}  // namespace
}  // namespace quillon::platform::cgroup
