#include "authorization/authorized_message.hpp"

namespace quillon::authorization {

Result<nlohmann::json> authorized_message_from(nlohmann::json message) {
  if (!message.is_object()) {
    return fail("Invalid Desktop operation");
  }
  message.erase("authorizationId");
  message.erase("operationChannel");
  return message;
}

}  // namespace quillon::authorization
