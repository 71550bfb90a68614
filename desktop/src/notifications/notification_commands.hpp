#pragma once

#include <string_view>
#include <vector>

#include "bridge/command.hpp"

namespace quillon {

// `agent_notification_permission` answers pages that are not the trusted
// main page with this text.
inline constexpr std::string_view kNotificationsUnavailableForPage =
    "Notifications are unavailable for this page";
// `show_agent_input_notification` answers an untrusted page or a chat
// identifier that is not valid with this text.
inline constexpr std::string_view kInvalidNotificationRequest = "Invalid notification request";

// `agent_notification_permission` with `request` (boolean, read but without
// effect: no desktop asks the user on our behalf). Result: "granted",
// "denied" or "unavailable".
std::expected<AsyncTask, nlohmann::json> agent_notification_permission(CommandInvocation& call);

// `show_agent_input_notification` with `chatId` (text). Result: true when a
// notification was handed to the desktop; false when notifications are not
// granted, a window of the application has the focus, or showing failed.
std::expected<AsyncTask, nlohmann::json> show_agent_input_notification(CommandInvocation& call);

// Both commands as entries of the application's command table; both run on
// the async runtime.
std::vector<CommandEntry> notification_commands();

}  // namespace quillon
