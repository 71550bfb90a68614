// Channel transport and invoke round trip through the real shell, against a
// bare web view in the same program run.
//
// The shell side is the application's path: a command's OutputChannel::send
// on a runtime thread, the DeliveryQueue's batching, evaluate_javascript of
// the delivery script and the page API's Channel callback; and for the round
// trip, invoke of a trivial command through the bridge and the Dispatcher.
// The bare side is a plain WebKitWebView evaluating batches of 50 of the same
// messages directly, one batch in flight, and answering a script message
// with a reply. Rounds alternate between the two pages. The pages time the
// streams; round trips are timed here, from the arrivals of successive calls
// (the pages' clocks tick in whole milliseconds).
//
// Each shell round ends with a real streamed command: a process writing
// --command-bytes of text, approved by the bench's page server, read,
// decoded and delivered to the page script by the application's own
// execute_authorized_stream_command. Its throughput is set against the
// channel transport's of the same run.
//
//   build/bench/shell_transport_bench [--rounds N] [--messages N] [--calls N]
//                                     [--command-bytes N]
//
// Needs a display and a session bus: run it through run.sh.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include <glib.h>

#include "app/dispatcher.hpp"
#include "bare_view.hpp"
#include "bench_commands.hpp"
#include "bridge/managed_state.hpp"
#include "bridge/runtime.hpp"
#include "http/http_client.hpp"
#include "page_server.hpp"
#include "shell/gtk/gtk_shell.hpp"
#include "stream_lifecycle/stream_lifecycle.hpp"
#include "transport_rounds.hpp"
#include "updates/update_state.hpp"

namespace {

using namespace quillon;

// A round takes seconds; a page that broke without reporting must not hang
// the run.
constexpr unsigned kWatchSeconds = 5;
constexpr auto kGiveUpAfter = std::chrono::seconds(120);

gboolean watch_progress(gpointer data) {
  const auto* rounds = static_cast<const bench::TransportRounds*>(data);
  if (std::chrono::steady_clock::now() - rounds->last_post() < kGiveUpAfter) {
    return G_SOURCE_CONTINUE;
  }
  std::fprintf(stderr, "shell_transport_bench: no word from the pages for %lld s (%s)\n",
               static_cast<long long>(kGiveUpAfter.count()), rounds->progress().c_str());
  std::exit(1);
}

bool parse_settings(int argc, char** argv, bench::RoundSettings& settings) {
  for (int i = 1; i < argc; ++i) {
    const bool has_value = i + 1 < argc;
    char* end = nullptr;
    if (has_value && std::strcmp(argv[i], "--rounds") == 0) {
      settings.rounds = static_cast<int>(std::strtol(argv[++i], &end, 10));
    } else if (has_value && std::strcmp(argv[i], "--messages") == 0) {
      settings.messages = std::strtoull(argv[++i], &end, 10);
    } else if (has_value && std::strcmp(argv[i], "--calls") == 0) {
      settings.calls = std::strtoull(argv[++i], &end, 10);
    } else if (has_value && std::strcmp(argv[i], "--command-bytes") == 0) {
      settings.command_bytes = std::strtoull(argv[++i], &end, 10);
    } else {
      return false;
    }
    if (end == nullptr || *end != '\0')
      return false;
  }
  return settings.rounds > 0 && settings.messages > 0 && settings.calls > 0 &&
         settings.command_bytes > 0;
}

WindowConfig bench_window(std::string initial_url) {
  return WindowConfig{
      .application_id = "com.quillon.desktop.bench.transport",
      .title = "transport bench",
      .width = 1280,
      .height = 800,
      .min_width = 900,
      .min_height = 600,
      .user_agent = "quillon-bench",
      .initial_url = std::move(initial_url),
      .content_policy = "",
      .bridge_origins = {"http://localhost/*"},
  };
}

}  // namespace

int main(int argc, char** argv) {
  bench::RoundSettings settings;
  if (!parse_settings(argc, argv, settings)) {
    std::fprintf(stderr, "usage: %s [--rounds N] [--messages N] [--calls N] [--command-bytes N]\n",
                 argv[0]);
    return 2;
  }

  ManagedState state;
  Runtime runtime;
  // What the application's streamed commands take from the managed state.
  state.manage(std::make_shared<StreamLifecycle>(desktop_update_state()));
  state.manage(std::make_shared<http::HttpClient>());
  const CommandTable commands = bench::bench_commands();
  std::unique_ptr<GtkShell> shell;
  std::optional<AppContext> app;
  std::optional<Dispatcher> dispatcher;
  std::unique_ptr<bench::BareView> bare;
  std::optional<bench::TransportRounds> rounds;

  bench::PageServer server(QUILLON_BENCH_PAGES, [&](std::string_view path, std::string_view body) {
    rounds->on_post(path, body);
  });
  const std::string bare_url = server.url("transport.html?mode=bare");

  ShellCallbacks callbacks{
      .startup =
          [&] {
            // The baseline's window joins once GTK is up, in the same
            // process and main loop as the shell's.
            bare = std::make_unique<bench::BareView>(bare_url, [&] { rounds->note_call(); });
            g_timeout_add_seconds(kWatchSeconds, watch_progress, &*rounds);
          },
      .page_load = [](std::string_view, bool) {},
      .second_instance = [](const std::vector<std::string>&, const std::string&) {},
      .new_urls = [](const nlohmann::json&) {},
      .invoke =
          [&](BridgeCall call, std::shared_ptr<DeliveryQueue> queue) {
            if (call.name == bench::kTrivialCommand)
              rounds->note_call();
            dispatcher->dispatch(std::move(call), std::move(queue));
          },
      .menu_event = [](std::string_view) {},
      .exit = [&] { bare.reset(); },
  };
  shell = std::make_unique<GtkShell>(bench_window(server.url("transport.html?mode=shell")),
                                     std::move(callbacks));
  app.emplace(AppContext{*shell, state, runtime});
  dispatcher.emplace(commands, *app);
  rounds.emplace(settings, *shell, [&](std::string_view script) { bare->evaluate(script); });

  // GApplication would take the bench's options for its own.
  char* shell_argv[] = {argv[0], nullptr};
  const int status = shell->run(1, shell_argv);
  runtime.stop();
  if (status != 0 || rounds->failed())
    return 1;
  rounds->print_summary();
  return 0;
}
