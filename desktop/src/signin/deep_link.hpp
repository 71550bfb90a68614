#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/command.hpp"

namespace quillon {

// The URL scheme of the application's deep links.
inline constexpr std::string_view kDeepLinkScheme = "quillon";

// A sign-in deep link's parts: the query's first value per key, decoded as a
// form-encoded query ("+" is a space, percent escapes are bytes).
struct SignInLink {
  std::optional<std::string> token;
  std::optional<std::string> desktop_state;
  std::optional<std::string> origin;
  bool has_error = false;
};

// The sign-in parts of a `quillon` URL whose target is `auth` (as its host,
// quillon://auth?…, or as its path, quillon:/auth?… or quillon:auth?…);
// nothing for any other URL.
std::optional<SignInLink> parse_sign_in_link(std::string_view url);

// The URL as it may be logged or shown: the value of every `token` query
// parameter of a deep link is replaced by "[redacted]", because it signs the
// user in. Every other URL is returned as it is.
std::string redact_deep_link(std::string_view url);

// The deep links of the application's latest delivery (a cold start's
// arguments, a second launch or the system's URL delivery), in the form
// redact_deep_link gives. Safe to use from any thread.
class CurrentDeepLinks {
 public:
  void record(std::vector<std::string> urls);
  // Nothing until a deep link has arrived.
  std::optional<std::vector<std::string>> current() const;

 private:
  mutable std::mutex mutex_;
  std::optional<std::vector<std::string>> urls_;
};

// The form-URL encoding of a query value: letters, digits and "*-._" as they
// are, a space as "+", every other byte as %XX.
std::string form_encode(std::string_view value);

// Takes a deep link that reached the application, from a cold start's
// arguments, a second launch or the operating system's URL delivery. A
// sign-in link whose state the page prepared sends the main window to the
// web workspace's callback page with the token and the state; every other
// link is logged and changes nothing. UI thread.
void handle_deep_link(AppContext& app, std::string_view url);

}  // namespace quillon
