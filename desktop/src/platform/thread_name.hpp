#pragma once

#include <string_view>

namespace quillon::platform {

// Names the calling thread so that it shows up by name in debuggers, crash
// reports and process listings. Names longer than the system allows (15
// bytes on Linux) are cut short. Failure is ignored: a name is a diagnostic.
void name_current_thread(std::string_view name) noexcept;

}  // namespace quillon::platform
