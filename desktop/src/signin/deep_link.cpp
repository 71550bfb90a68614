/*
 * Turns a deep link into at most one navigation of the main window, and keeps link tokens out of
 * logs and stored link lists. handle_deep_link parses the URL, checks the token and state shapes,
 * uses up the pending state and only then builds the callback address. Parsing and redaction share
 * the same form decoder, so a key spelled with escapes is recognised by both. The latest delivered
 * links sit behind a mutex in redacted form, while handling itself keeps nothing between calls.
 */
#include "signin/deep_link.hpp"

#include <algorithm>

#include "authorization/origins.hpp"
#include "config/deployment.hpp"
#include "core/ascii.hpp"
#include "core/encoding.hpp"
#include "core/logging.hpp"
#include "core/url_authority.hpp"
#include "signin/desktop_auth_states.hpp"

namespace quillon {
namespace {

// One text covers a malformed state, an unavailable store and a state that was not pending, so
// these cases share this log line.
constexpr std::string_view kMissingState = "Auth deep link missing valid desktop auth state";

// Malformed escapes never fail the decoding; the percent sign is kept as an ordinary character.
// "a%20b+c" gives "a b c", while "100%" and "%zz" come out unchanged.
std::string percent_decode_form(std::string_view text) {
  std::string decoded;
  decoded.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      // The bound requires both digits to exist: in "%41" the sign is at 0 and 0 + 2 < 3 holds,
      // while "%4" falls through to the literal branch.
      decoded.push_back(' ');
    } else if (c == '%' && i + 2 < text.size()) {
      const auto high = hex_digit_value(text[i + 1]);
      const auto low = hex_digit_value(text[i + 2]);
      if (high && low) {
        decoded.push_back(static_cast<char>(*high * 16 + *low));
        // Skips the two digits just consumed; the loop's own increment passes the percent sign.
        i += 2;
      } else {
        decoded.push_back(c);
      }
    } else {
      decoded.push_back(c);
    }
  }
  return decoded;
}

// An absent value counts as invalid, so callers may dereference the optional once this returns
// true.
bool is_hex_64(const std::optional<std::string>& text) {
  return text && text->size() == 64 &&
         std::ranges::all_of(*text, [](char c) { return hex_digit_value(c).has_value(); });
}

}  // namespace

std::optional<SignInLink> parse_sign_in_link(std::string_view url) {
  // Without a colon there is no scheme. The scheme is compared in lower case, so "QUILLON:auth" is
  // accepted too.
  const std::size_t colon = url.find(':');
  if (colon == std::string_view::npos || ascii_lower(url.substr(0, colon)) != kDeepLinkScheme)
    return std::nullopt;
  std::string_view rest = url.substr(colon + 1);
  // The fragment goes first, so that a "?" inside it cannot start a query and its text cannot end
  // up in the last value.
  const std::size_t fragment = rest.find('#');
  if (fragment != std::string_view::npos)
    rest = rest.substr(0, fragment);
  std::string_view query;
  if (const std::size_t question = rest.find('?'); question != std::string_view::npos) {
    query = rest.substr(question + 1);
    rest = rest.substr(0, question);
  }
  // Stays empty for the forms without "//", where the whole remainder is the path: "quillon:/auth"
  // gives "/auth" and "quillon:auth" gives "auth".
  std::string_view host;
  std::string_view path = rest;
  if (rest.starts_with("//")) {
    const std::string_view authority_and_path = rest.substr(2);
    // With no slash, the npos count makes the host take everything: "//auth" gives host "auth" and
    // an empty path, "//auth/" gives host "auth" and path "/".
    const std::size_t slash = authority_and_path.find('/');
    host = authority_and_path.substr(0, slash);
    path = slash == std::string_view::npos ? std::string_view() : authority_and_path.substr(slash);
  }
  if (host != "auth" && path != "/auth" && path != "auth")
    return std::nullopt;

  SignInLink link;
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    // Empty pairs, as in "a=1&&b=2", are skipped.
    if (pair.empty())
      continue;
    // Splitting happens before decoding, so an escaped "&" or "=" stays part of its key or value.
    // A key without "=" gets an empty value.
    const std::size_t equals = pair.find('=');
    const std::string key = percent_decode_form(pair.substr(0, equals));
    const std::string value = equals == std::string_view::npos
                                  ? std::string()
                                  : percent_decode_form(pair.substr(equals + 1));
    // The first occurrence wins even when it is empty: "token=&token=ab" keeps the empty string,
    // which handle_deep_link later refuses.
    if (key == "token" && !link.token)
      link.token = value;
    else if (key == "desktop_state" && !link.desktop_state)
      link.desktop_state = value;
    else if (key == "origin" && !link.origin)
      link.origin = value;
    else if (key == "error")
      link.has_error = true;
  }
  return link;
}

std::string redact_deep_link(std::string_view url) {
  const std::size_t colon = url.find(':');
  if (colon == std::string_view::npos || ascii_lower(url.substr(0, colon)) != kDeepLinkScheme)
    return std::string(url);
  const std::size_t question = url.find('?');
  if (question == std::string_view::npos)
    return std::string(url);
  // The search starts at the question mark, so a "?" that itself stands behind a "#" still opens a
  // part that is redacted.
  const std::size_t fragment = url.find('#', question);
  std::string redacted(url.substr(0, question + 1));
  std::string_view query =
      url.substr(question + 1, fragment == std::string_view::npos ? std::string_view::npos
                                                                  : fragment - question - 1);
  bool first = true;
  // Pairs are copied in their raw spelling, empty ones included, so only token values differ from
  // the input: "token=ab&x=1" becomes "token=[redacted]&x=1".
  while (true) {
    const std::size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    if (!first)
      redacted += '&';
    first = false;
    // The key is decoded for the comparison alone, so "%74oken=ab" is redacted as well and keeps
    // its escaped key in the output.
    const std::size_t equals = pair.find('=');
    if (equals != std::string_view::npos &&
        percent_decode_form(pair.substr(0, equals)) == "token") {
      redacted += pair.substr(0, equals + 1);
      redacted += "[redacted]";
    } else {
      redacted += pair;
    }
    if (amp == std::string_view::npos)
      break;
    query = query.substr(amp + 1);
  }
  if (fragment != std::string_view::npos)
    redacted += url.substr(fragment);
  return redacted;
}

// Each delivery replaces the whole previous list. Redaction runs before the lock is taken, so the
// mutex is held only for the move.
void CurrentDeepLinks::record(std::vector<std::string> urls) {
  for (std::string& url : urls)
    url = redact_deep_link(url);
  std::lock_guard lock(mutex_);
  urls_ = std::move(urls);
}

std::optional<std::vector<std::string>> CurrentDeepLinks::current() const {
  std::lock_guard lock(mutex_);
  // Returns a copy made under the lock, so the caller can read it while another thread records.
  return urls_;
}

std::string form_encode(std::string_view value) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string encoded;
  encoded.reserve(value.size());
  for (const char c : value) {
    // The unsigned value keeps the digit index between 0 and 15 even where char is signed: "/" is
    // 0x2F and becomes "%2F".
    const auto byte = static_cast<unsigned char>(c);
    if (is_ascii_alpha(c) || (c >= '0' && c <= '9') || c == '*' || c == '-' || c == '.' ||
        c == '_') {
      encoded.push_back(c);
    } else if (c == ' ') {
      encoded.push_back('+');
    } else {
      encoded.push_back('%');
      encoded.push_back(kDigits[byte >> 4]);
      encoded.push_back(kDigits[byte & 0xF]);
    }
  }
  return encoded;
}

void handle_deep_link(AppContext& app, std::string_view url) {
  const std::optional<SignInLink> link = parse_sign_in_link(url);
  if (!link)
    return;
  // The error flag matters only when there is no token; a link carrying both goes on as a sign-in.
  if (!link->token) {
    if (link->has_error)
      log::app().error("Auth deep link received with an error");
    else
      log::app().warn("Auth deep link received without token: {}", redact_deep_link(url));
    return;
  }
  // Both shape checks come before the state is consumed, so a malformed link leaves a pending
  // sign-in usable.
  if (!is_hex_64(link->token)) {
    log::app().error("Invalid token format in deep link");
    return;
  }
  if (!is_hex_64(link->desktop_state)) {
    log::app().error(kMissingState);
    return;
  }
  auto states = app.state.get<PendingDesktopAuthStates>();
  if (!states) {
    log::app().error("Desktop auth state store is unavailable");
    log::app().error(kMissingState);
    return;
  }
  // The state is used up here, whatever happens next.
  if (!states->consume(*link->desktop_state)) {
    log::app().error(kMissingState);
    return;
  }
  // With no main window there is nothing to navigate, yet the state is already spent and the
  // sign-in has to be started again.
  if (!app.shell.has_web_view(kMainLabel))
    return;

  std::string origin;
  // The origin comes from the link and will receive the token, so it is used only when the allow
  // list accepts it.
  if (link->origin && authorization::is_allowed_desktop_origin(*link->origin)) {
    origin = *link->origin;
  } else {
    log::app().warn("Deep link has missing or invalid origin, using production");
    origin = std::string(config::kProductionOrigin);
  }
  const std::string callback = origin + "/desktop-callback?token=" + form_encode(*link->token) +
                               "&desktop_state=" + form_encode(*link->desktop_state);
  log::app().info("Navigating to desktop callback");
  const auto parsed = parse_url_authority(callback);
  if (!parsed || parsed->host.empty()) {
    log::app().error("Invalid callback URL format");
    return;
  }
  // If the callback cannot be opened, the login page is tried once on the same origin; the result
  // of that attempt is ignored.
  if (!app.shell.navigate(kMainLabel, callback)) {
    log::app().error("Failed to navigate to callback URL");
    static_cast<void>(app.shell.navigate(kMainLabel, origin + "/login?error=navigation_failed"));
  }
}

}  // namespace quillon
