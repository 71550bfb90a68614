#pragma once

#include <string>
#include <vector>

#include "core/result.hpp"

namespace quillon::platform {

// Replaces the running process with the program `arguments[0]` as it was
// invoked (looked up on PATH when it has no slash), given the arguments.
// Returns only when that fails.
Status replace_process(const std::vector<std::string>& arguments);

}  // namespace quillon::platform
