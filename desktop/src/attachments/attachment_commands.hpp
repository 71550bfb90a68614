#pragma once

#include <vector>

#include "bridge/command.hpp"

namespace quillon {

// `write_generated_text_attachment`, `read_generated_text_attachment` and
// `remove_generated_text_attachment`: short texts the page keeps as file
// attachments below the application data folder. No operation
// authorization and no picker grant: the files never leave that folder.
std::vector<CommandEntry> attachment_commands();

}  // namespace quillon
