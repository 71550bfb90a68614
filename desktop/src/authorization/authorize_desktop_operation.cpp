/*
 * Asks the page's own origin whether one desktop operation may run, and hands back the message
 * only if the answer is a JSON object whose approved member is true. The identifier, the message
 * and the origin are checked first, so a bad one ends the call before a request goes out. The
 * digest of the checked message travels with the identifier, and that same message is what the
 * caller receives. Failures end in a few fixed texts, while finer detail goes to the diagnostics
 * channels, if given.
 */
#include "authorization/authorize_desktop_operation.hpp"

#include <memory>

#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "authorization/authorized_message.hpp"
#include "authorization/origins.hpp"
#include "authorization/response_diagnostics.hpp"
#include "authorization/send_diagnostics.hpp"
#include "core/bounded_json.hpp"
#include "core/encoding.hpp"

namespace quillon::authorization {
namespace {

// One text can cover several causes: kNotAuthorized stands for a status outside 200 to 299, an
// answer that is no object, a missing or non-boolean approved member, and a plain false. The
// ApprovalOutcome given to the diagnostics separates a wrong type from a false.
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

// The depth the approval answer may nest to; an approval is one flat object.
constexpr std::size_t kMaxResponseDepth = 128;

// The records of an answer that did not approve, for the channels given.
void report_refused_response(const AuthorizationDiagnostics& diagnostics,
                             const http::HttpOutcome& outcome, ApprovalOutcome approval,
                             OriginClass origin_class,
                             std::chrono::steady_clock::time_point send_started,
                             const http::ConnectorObservation* observation,
                             std::optional<JsonErrorCategory> json_error) {
  // Declared outside the branch because input keeps a bare pointer to it; it must live until the
  // records have been emitted.
  std::optional<HeaderInspection> inspection;
  if (wants_header_inspection(diagnostics)) {
    inspection = inspect_response_headers(*outcome.status, outcome.headers, origin_class,
                                          std::chrono::system_clock::now());
  }
  ResponseDiagnosticsInput input{
      .origin_class = origin_class,
      .approval = approval,
      .headers = inspection ? &*inspection : nullptr,
      .headers_arrived = outcome.headers_received_at,
      .read_failed = std::chrono::steady_clock::now(),
      .observation = observation,
  };
  if (wants_read_timing(diagnostics))
    input.send_started = send_started;
  // Two causes share this outcome. A failed parse has left its category and is reported as that; a
  // body that broke off has none, so the transport failure is reported, or null when the client
  // gave no failure.
  if (approval == ApprovalOutcome::json_error) {
    input.read_failure =
        json_error ? ReadFailure{.json = json_error}
                   : ReadFailure{.transport = outcome.failure ? &*outcome.failure : nullptr};
  }
  emit_response_diagnostics(input, diagnostics);
}

}  // namespace

boost::asio::awaitable<Result<nlohmann::json>> authorize_desktop_operation(
    AuthorizationServices services, std::string page_origin, std::string authorization_id,
    nlohmann::json message, std::optional<AuthorizationDiagnostics> diagnostics) {
  // Chosen before diagnostics is moved into the call below. With diagnostics the limits are 8 s to
  // connect and 10 s in all; without them, 8 s in all and the client's own connect limit.
  const AuthorizationProfile profile = diagnostics ? kStreamProfile : kStandardProfile;
  co_return co_await authorize_desktop_operation_with(
      std::move(services), std::move(page_origin), std::move(authorization_id), std::move(message),
      std::move(diagnostics), profile);
}

// The parameters are taken by value so that the coroutine frame owns them while the request is
// under way; references could be left dangling.
boost::asio::awaitable<Result<nlohmann::json>> authorize_desktop_operation_with(
    AuthorizationServices services, std::string page_origin, std::string authorization_id,
    nlohmann::json message, std::optional<AuthorizationDiagnostics> diagnostics,
    AuthorizationProfile profile) {
  if (!is_authorization_id(authorization_id))
    co_return fail(kInvalidAuthorization);
  Result<nlohmann::json> authorized = authorized_message_from(std::move(message));
  if (!authorized)
    co_return fail(kInvalidOperation);
  // Computed from the checked message and not from the raw input, so the approval is tied to the
  // message returned at the end.
  Result<std::string> digest = operation_digest(*authorized);
  if (!digest)
    co_return fail(kInvalidOperation);

  if (page_origin.empty())
    co_return fail(kOriginUnavailable);
  const std::string origin = serialize_origin(page_origin);
  if (!is_allowed_desktop_origin(origin))
    co_return fail(kOriginNotAllowed);
  // The endpoint is the page's own origin plus a fixed path, so the check above also decides which
  // servers can grant an approval. It has to come before the request.
  const std::string endpoint = origin + std::string(kAuthorizationPath);
  // Classified now so that failure diagnostics can report it.
  const OriginClass origin_class = classify_origin(endpoint);

  if (services.http == nullptr || !services.http->available())
    co_return fail(kClientUnavailable);
  // The connection attempts are watched only when the page asked for them;
  // without any diagnostic channel nothing here costs more than the request.
  std::shared_ptr<http::ConnectorObservation> observation;
  if (diagnostics && diagnostics->has("onAuthorizationConnectorDiagnostic")) {
    observation =
        std::make_shared<http::ConnectorObservation>(diagnostics->include_connector_tcp_progress);
  }
  http::HttpRequest request{
      .url = endpoint,
      .body = request_body(*digest, authorization_id),
      .headers = {{"content-type", "application/json"}},
      .connect_timeout = profile.connect_timeout,
      .total_timeout = profile.total_timeout,
      .read_body_only_on_success = true,
      .connector_observation = observation,
  };
  // The failure records get this as their start time, so it is taken after the local checks and
  // right before the send.
  const auto send_started = std::chrono::steady_clock::now();
  http::HttpOutcome outcome =
      co_await services.http->async_perform(std::move(request), boost::asio::use_awaitable);

  // No status means that no response arrived. This is not a refusal, so it has its own text and
  // its own kind of records; a default failure stands in when the client gave none.
  if (!outcome.status) {
    if (diagnostics) {
      emit_send_diagnostics(outcome.failure.value_or(http::HttpFailure{}), *diagnostics,
                            send_started, origin_class, observation.get());
    }
    co_return fail(kAuthorizationUnavailable);
  }

  // A refusal after a response: its records go out before the error text.
  std::optional<JsonErrorCategory> json_error;
  // Captures json_error by reference, so a parse category must be stored there before refuse is
  // called.
  auto refuse = [&](ApprovalOutcome approval, const char* text) {
    if (diagnostics) {
      report_refused_response(*diagnostics, outcome, approval, origin_class, send_started,
                              observation.get(), json_error);
    }
    return fail(text);
  };
  // The request reads the body only on success, so the status has to be judged first; past this
  // point a body is expected.
  if (*outcome.status < 200 || *outcome.status > 299)
    co_return refuse(ApprovalOutcome::not_checked, kNotAuthorized);
  // json_error is still empty here, which makes the report name the transport failure and not a
  // parse error.
  if (!outcome.body_complete)
    co_return refuse(ApprovalOutcome::json_error, kInvalidResponse);
  auto response = parse_bounded_json(outcome.body, kMaxResponseDepth);
  if (!response) {
    json_error = response.error().category;
    co_return refuse(ApprovalOutcome::json_error, kInvalidResponse);
  }
  // An array such as [true] is valid JSON but has no members, so it counts as a missing approval
  // and not as an invalid response.
  if (!response->is_object())
    co_return refuse(ApprovalOutcome::missing, kNotAuthorized);
  auto approved = response->find("approved");
  if (approved == response->end())
    co_return refuse(ApprovalOutcome::missing, kNotAuthorized);
  // The string "true", the number 1 and null end here; no value is converted to a boolean.
  if (!approved->is_boolean())
    co_return refuse(ApprovalOutcome::invalid_type, kNotAuthorized);
  if (!approved->get<bool>())
    co_return refuse(ApprovalOutcome::approved_false, kNotAuthorized);
  // The hook may be unset. It runs only after the checks above have passed, and before the caller
  // gets the message.
  if (services.on_approved)
    services.on_approved();
  co_return std::move(*authorized);
}

}  // namespace quillon::authorization
