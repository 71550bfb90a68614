/*
 * Moves a process into a new systemd scope over D-Bus and waits for the job that creates it.
 * request_delegated_scope sets up a private main context, connects, subscribes to JobRemoved and
 * only then sends StartTransientUnit, so a job that ends quickly is still seen. The reply names
 * the job; on_job_removed gathers finished jobs while the context is iterated, and a loop looks
 * for that name until the deadline. The caller's thread blocks throughout.
 */
#include "platform/linux/process_job/cgroup_scope.hpp"

#include <gio/gio.h>
#include <sys/stat.h>

#include <cstdlib>
#include <memory>
#include <utility>
#include <vector>

#include "platform/linux/dbus_support_linux.hpp"

namespace quillon::platform::cgroup {
namespace {

using dbus::Connection;
using dbus::session_bus_address;
using dbus::take_message;
using dbus::Variant;

constexpr const char* kSystemdName = "org.freedesktop.systemd1";
constexpr const char* kSystemdPath = "/org/freedesktop/systemd1";
constexpr const char* kSystemdManager = "org.freedesktop.systemd1.Manager";

using Clock = std::chrono::steady_clock;

// The JobRemoved signals seen so far: (job path, result).
using RemovedJobs = std::vector<std::pair<std::string, std::string>>;

// Appends to the list behind user_data, which is `removed` in request_delegated_scope and so has
// to outlive the subscription. g_variant_get demands a matching type, so a signal of another shape
// is dropped first.
void on_job_removed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                    GVariant* parameters, gpointer user_data) {
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uoss)"))) {
    return;
  }
  guint32 id = 0;
  const gchar* job = nullptr;
  const gchar* unit = nullptr;
  const gchar* result = nullptr;
  // The & formats lend pointers into `parameters`; emplace_back copies the text before they
  // expire.
  g_variant_get(parameters, "(u&o&s&s)", &id, &job, &unit, &result);
  static_cast<RemovedJobs*>(user_data)->emplace_back(job, result);
}

// Whole milliseconds left, rounded down: 250.9 ms gives 250. A passed deadline gives 0, because
// GDBus reads -1 as its default timeout and the cast in iterate_until would turn a negative number
// into a huge delay.
gint remaining_ms(Clock::time_point deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<gint>(std::max<long long>(left, 0));
}

// The thread-default main context while it exists: the signal subscription
// delivers to the context that was the thread's default when it was made,
// and only this function iterates it.
class PrivateContext {
 public:
  PrivateContext() : context_(g_main_context_new()) {
    g_main_context_push_thread_default(context_);
  }
  ~PrivateContext() {
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
  }
  PrivateContext(const PrivateContext&) = delete;
  PrivateContext& operator=(const PrivateContext&) = delete;

  // Runs what is due, waiting for it at most until `deadline`.
  void iterate_until(Clock::time_point deadline) {
    // The iteration below may block until some source is ready, so this timer ends the wait when
    // no signal comes; with 0 ms left it is due at once. A signal can end the wait earlier, so the
    // caller has to check its condition again.
    GSource* timeout = g_timeout_source_new(static_cast<guint>(remaining_ms(deadline)));
    g_source_set_callback(
        timeout, [](gpointer) { return G_SOURCE_REMOVE; }, nullptr, nullptr);
    g_source_attach(timeout, context_);
    g_main_context_iteration(context_, TRUE);
    g_source_destroy(timeout);
    g_source_unref(timeout);
  }

 private:
  GMainContext* context_;
};

// The finished `pids` array is floating and is taken over by the outer builder; the outer result
// is sunk here so that Variant owns a full reference.
Variant scope_properties(int pid) {
  GVariantBuilder pids;
  g_variant_builder_init(&pids, G_VARIANT_TYPE("au"));
  g_variant_builder_add(&pids, "u", static_cast<guint32>(pid));
  GVariantBuilder properties;
  g_variant_builder_init(&properties, G_VARIANT_TYPE("a(sv)"));
  g_variant_builder_add(&properties, "(sv)", "Description",
                        g_variant_new_string("Quillon Desktop and its commands"));
  g_variant_builder_add(&properties, "(sv)", "PIDs", g_variant_builder_end(&pids));
  g_variant_builder_add(&properties, "(sv)", "Delegate", g_variant_new_boolean(TRUE));
  return Variant(g_variant_ref_sink(g_variant_builder_end(&properties)));
}

}  // namespace

Status request_delegated_scope(const std::optional<std::string>& bus_address,
                               const std::string& unit, int pid, std::chrono::milliseconds limit) {
  // One deadline is shared by the calls and the wait: with a limit of 5 s and 2 s already spent,
  // StartTransientUnit gets 3 s and the loop gets what is left after it.
  const Clock::time_point deadline = Clock::now() + limit;
  const std::optional<std::string> address = bus_address ? bus_address : session_bus_address();
  if (!address) {
    return fail("no session bus");
  }
  // Declared before the connection so that it is destroyed after it.
  PrivateContext context;
  Result<Connection> connected = dbus::connect(*address);
  if (!connected) {
    return fail(connected.error());
  }
  Connection connection = std::move(*connected);
  GError* error = nullptr;

  RemovedJobs removed;
  const guint subscription = g_dbus_connection_signal_subscribe(
      connection.get(), kSystemdName, kSystemdManager, "JobRemoved", kSystemdPath, nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE, on_job_removed, &removed, nullptr);
  // The manager sends job signals only while some client has subscribed. A
  // manager that refuses leaves us to the time limit.
  if (GVariant* reply = g_dbus_connection_call_sync(
          connection.get(), kSystemdName, kSystemdPath, kSystemdManager, "Subscribe", nullptr,
          nullptr, G_DBUS_CALL_FLAGS_NONE, remaining_ms(deadline), nullptr, nullptr)) {
    g_variant_unref(reply);
  }

  Variant properties = scope_properties(pid);
  GVariantBuilder auxiliary;
  g_variant_builder_init(&auxiliary, G_VARIANT_TYPE("a(sa(sv))"));
  // Mode "fail" makes the manager refuse the request if it conflicts with a queued job.
  // `properties` keeps its own reference, while g_variant_new consumes the empty auxiliary
  // builder.
  GVariant* reply = g_dbus_connection_call_sync(
      connection.get(), kSystemdName, kSystemdPath, kSystemdManager, "StartTransientUnit",
      g_variant_new("(ss@a(sv)a(sa(sv)))", unit.c_str(), "fail", properties.get(), &auxiliary),
      G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, remaining_ms(deadline), nullptr, &error);
  if (reply == nullptr) {
    g_dbus_connection_signal_unsubscribe(connection.get(), subscription);
    return fail(take_message(error));
  }
  const gchar* job_path = nullptr;
  g_variant_get(reply, "(&o)", &job_path);
  // job_path points into the reply, so it is copied before the unref.
  const std::string job = job_path;
  g_variant_unref(reply);

  // Stays the answer if the loop ends without finding the job.
  Status result = fail("the service manager did not finish creating " + unit + " in time");
  for (;;) {
    bool finished = false;
    // The list is searched before the clock is tested, so a signal delivered by the last iteration
    // still counts.
    for (const auto& [removed_job, job_result] : removed) {
      if (removed_job == job) {
        finished = true;
        if (job_result != "done") {
          result = fail("the service manager's job for " + unit + " ended with " + job_result);
        } else {
          result = {};
        }
      }
    }
    if (finished || Clock::now() >= deadline) {
      break;
    }
    context.iterate_until(deadline);
  }
  g_dbus_connection_signal_unsubscribe(connection.get(), subscription);
  return result;
}

}  // namespace quillon::platform::cgroup
