#pragma once

#include <string>

namespace quillon {

// The content policy of the pages the application serves itself (the start
// page), built from the deployment's hosts.
std::string content_policy();

}  // namespace quillon
