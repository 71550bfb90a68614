/*
 * Builds the JSON object that describes the system and the current run. desktop_os_info does the
 * lookups in the managed state and hands the results to desktop_os_info_object, which only formats
 * what it is given. The lifecycle block draws on two separate registrations: without
 * StreamLifecycle its page generation is 0, and without LifecycleDiagnostics the whole block is
 * left out, the generation with it.
 */
#include "environment/desktop_os_info.hpp"
#include "stream_lifecycle/stream_lifecycle.hpp"

#include <string>

#include "stream_lifecycle/stream_lifecycle.hpp"
#include "stream_utf8/stream_utf8_decoder.hpp"

namespace quillon {
namespace {

// What `hostname` says when the system would not tell the name.
constexpr std::string_view kUnknownHostname = "Unknown";

// Host names are bytes to the kernel; the page gets valid UTF-8 with each
// ill-formed sequence replaced.
std::string hostname_text(const std::optional<std::string>& hostname) {
  if (!hostname)
    return std::string(kUnknownHostname);
  StreamUtf8Decoder decoder;
  std::string text = decoder.decode(std::string_view(*hostname)).value_or(std::string());
  // A name that ends inside a multi-byte character can leave bytes pending in the decoder; without
  // this step they would be missing from the text.
  if (auto tail = decoder.finish())
    text += *tail;
  return text;
}

}  // namespace

std::uint64_t current_page_generation(const ManagedState& state) {
  auto lifecycle = state.get<StreamLifecycle>();
  return lifecycle ? lifecycle->page_generation() : 0;
}

nlohmann::ordered_json desktop_os_info_object(const platform::OsFacts& facts,
                                              std::uint64_t page_generation,
                                              const LifecycleDiagnostics* lifecycle) {
  nlohmann::ordered_json info = {
      {"platform", facts.platform},
      {"arch", facts.arch},
      {"release", facts.release},
      {"hostname", hostname_text(facts.hostname)},
  };
  if (lifecycle != nullptr) {
    const PreviousRun& previous = lifecycle->previous();
    info["lifecycle"] = {
        {"launchId", lifecycle->launch_id()},
        {"previousExit", previous_exit_name(previous.exit)},
        {"previousWebProcessTermination",
         web_process_termination_name(previous.web_process_termination)},
        {"pageGeneration", page_generation},
        {"webProcessTermination",
         web_process_termination_name(lifecycle->current_web_process_termination())},
    };
  }
  return info;
}

nlohmann::ordered_json desktop_os_info(const ManagedState& state) {
  const std::uint64_t page_generation = current_page_generation(state);
  // Held in a local so that the raw pointer passed below stays valid for the whole call.
  const auto lifecycle = state.get<LifecycleDiagnostics>();
  return desktop_os_info_object(platform::operating_system_facts(), page_generation,
                                lifecycle.get());
}

}  // namespace quillon
