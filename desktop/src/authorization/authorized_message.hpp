#pragma once

#include <nlohmann/json.hpp>

#include "core/result.hpp"

namespace quillon::authorization {

// Turns the `message` argument of a machine-operation command into the
// authorized message: the same object without the members `authorizationId`
// and `operationChannel` (either may be absent). That object is both what is
// hashed and what runs once approved. A message that is not a JSON object
// fails with "Invalid Desktop operation".
Result<nlohmann::json> authorized_message_from(nlohmann::json message);

}  // namespace quillon::authorization
