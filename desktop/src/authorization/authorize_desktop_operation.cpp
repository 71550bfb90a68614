#include "authorization/authorize_desktop_operation.hpp"

#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "authorization/authorized_message.hpp"
#include "authorization/origins.hpp"
#include "core/encoding.hpp"

namespace quillon::authorization {
namespace {

constexpr const char* kInvalidAuthorization = "Invalid Desktop operation authorization";
constexpr const char* kInvalidOperation = "Invalid Desktop operation";
constexpr const char* kOriginUnavailable = "Desktop origin is unavailable";
constexpr const char* kOriginNotAllowed = "Desktop origin is not allowed for native authorization";
constexpr const char* kClientUnavailable = "Desktop authorization client unavailable";
constexpr const char* kAuthorizationUnavailable = "Desktop operation authorization unavailable";
constexpr const char* kNotAuthorized = "Desktop operation was not authorized";
constexpr const char* kInvalidResponse = "Invalid Desktop authorization response";

bool is_authorization_id(std::string_view id) {
  if (id.size() != 64)
    return false;
  for (char c : id) {
    if (!hex_digit_value(c))
      return false;
  }
  return true;
}

// The request body: compact, members in sorted order, so always `digest`
// then `id`. The identifier is 64 hex digits and needs no escaping.
std::string request_body(std::string_view digest, std::string_view id) {
  std::string body = "{\"digest\":\"";
  body += digest;
  body += "\",\"id\":\"";
  body += id;
  body += "\"}";
  return body;
}

}  // namespace

boost::asio::awaitable<Result<nlohmann::json>> authorize_desktop_operation(
    AuthorizationServices services, std::string page_origin, std::string authorization_id,
    nlohmann::json message, std::optional<AuthorizationDiagnostics> diagnostics) {
  const AuthorizationProfile profile = diagnostics ? kStreamProfile : kStandardProfile;
  co_return co_await authorize_desktop_operation_with(
      std::move(services), std::move(page_origin), std::move(authorization_id), std::move(message),
      std::move(diagnostics), profile);
}

boost::asio::awaitable<Result<nlohmann::json>> authorize_desktop_operation_with(
    AuthorizationServices services, std::string page_origin, std::string authorization_id,
    nlohmann::json message, std::optional<AuthorizationDiagnostics> diagnostics,
    AuthorizationProfile profile) {
  if (!is_authorization_id(authorization_id))
    co_return fail(kInvalidAuthorization);
  Result<nlohmann::json> authorized = authorized_message_from(std::move(message));
  if (!authorized)
    co_return fail(kInvalidOperation);
  Result<std::string> digest = operation_digest(*authorized);
  if (!digest)
    co_return fail(kInvalidOperation);

  if (page_origin.empty())
    co_return fail(kOriginUnavailable);
  const std::string origin = serialize_origin(page_origin);
  if (!is_allowed_desktop_origin(origin))
    co_return fail(kOriginNotAllowed);
  const std::string endpoint = origin + std::string(kAuthorizationPath);
  // Classified now so that failure diagnostics can report it.
  [[maybe_unused]] const OriginClass origin_class = classify_origin(endpoint);
  (void)diagnostics;

  if (services.http == nullptr || !services.http->available())
    co_return fail(kClientUnavailable);
  http::HttpRequest request{
      .url = endpoint,
      .body = request_body(*digest, authorization_id),
      .headers = {{"content-type", "application/json"}},
      .connect_timeout = profile.connect_timeout,
      .total_timeout = profile.total_timeout,
      .read_body_only_on_success = true,
  };
  http::HttpOutcome outcome =
      co_await services.http->async_perform(std::move(request), boost::asio::use_awaitable);

  if (!outcome.status)
    co_return fail(kAuthorizationUnavailable);
  if (*outcome.status < 200 || *outcome.status > 299)
    co_return fail(kNotAuthorized);
  if (!outcome.body_complete)
    co_return fail(kInvalidResponse);
  nlohmann::json response = nlohmann::json::parse(outcome.body, nullptr, false);
  if (response.is_discarded())
    co_return fail(kInvalidResponse);
  if (!response.is_object())
    co_return fail(kNotAuthorized);
  auto approved = response.find("approved");
  if (approved == response.end() || !approved->is_boolean() || !approved->get<bool>()) {
    co_return fail(kNotAuthorized);
  }
  if (services.on_approved)
    services.on_approved();
  co_return std::move(*authorized);
}

}  // namespace quillon::authorization
