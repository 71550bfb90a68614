#pragma once

#include <cstdint>

#include <nlohmann/json.hpp>

#include "bridge/managed_state.hpp"
#include "lifecycle_diagnostics/lifecycle_diagnostics.hpp"
#include "platform/os_info.hpp"

namespace quillon {

// The page generation the OS information reports: the current generation
// of the stream lifecycle when that is registered, otherwise 0.
std::uint64_t current_page_generation(const ManagedState& state);

// The OS information object, members in their fixed order: `platform`,
// `arch`, `release`, `hostname`, and `lifecycle` (`launchId`,
// `previousExit`, `previousWebProcessTermination`, `pageGeneration`,
// `webProcessTermination`) only when the lifecycle facts are given.
nlohmann::ordered_json desktop_os_info_object(const platform::OsFacts& facts,
                                              std::uint64_t page_generation,
                                              const LifecycleDiagnostics* lifecycle);

// The OS information of this machine and run, as the page receives it.
nlohmann::ordered_json desktop_os_info(const ManagedState& state);

}  // namespace quillon
