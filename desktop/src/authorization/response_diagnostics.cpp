/*
 * Sorts the headers and read failure of a refused authorization answer into fixed words and small
 * versioned JSON records, then sends those whose channels were given. The work has two stages:
 * inspect_response_headers classifies the headers at arrival, and emit_response_diagnostics later
 * takes that result through ResponseDiagnosticsInput, together with the approval outcome, the read
 * failure and the timing marks. Header text reaches a record only after a strict character or
 * format check; anything else is reduced to a word such as "unreadable" or "malformed".
 */
#include "authorization/response_diagnostics.hpp"

#include <array>

#include "authorization/send_diagnostics.hpp"

namespace quillon::authorization {
namespace {

using Json = nlohmann::ordered_json;

// These names are compared byte for byte with the stored ones, so they must stay in lower case
// like the names in ResponseHeaders.
constexpr std::string_view kRequestIdHeader = "x-vercel-id";
constexpr std::string_view kMitigationHeader = "x-vercel-mitigated";
constexpr std::string_view kRetryAfterHeader = "retry-after";
constexpr std::size_t kMaxCauses = 8;

// Keeps repeated headers as separate entries, which lets the callers tell a missing header from an
// ambiguous one. The views point into the headers, so the result must not outlive them.
std::vector<std::string_view> values_of(const ResponseHeaders& headers, std::string_view name) {
  std::vector<std::string_view> values;
  for (const auto& [key, value] : headers) {
    if (key == name)
      values.emplace_back(value);
  }
  return values;
}

bool is_lower(char c) {
  return c >= 'a' && c <= 'z';
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}
bool is_lower_hex(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'f');
}

// Empty text passes any test. Callers that must refuse an empty value check for it themselves, as
// the retry and challenge identifier code does.
template <typename Test>
bool all_of(std::string_view text, Test test) {
  for (char c : text) {
    if (!test(c))
      return false;
  }
  return true;
}

// A region prefix: three lowercase letters, a digit 1 to 9, two colons.
bool is_region_prefix(std::string_view text) {
  // The length is tested first, which keeps the fixed positions in range. "abc1::" passes, while
  // "abc0::" and "ab12::" do not.
  return text.size() == 6 && all_of(text.substr(0, 3), is_lower) && text[3] >= '1' &&
         text[3] <= '9' && text.substr(4) == "::";
}

// Five lowercase letters or digits, a hyphen, thirteen digits, a hyphen,
// twelve lowercase hexadecimal digits.
bool is_request_tail(std::string_view text) {
  // The fields add up to 5 + 1 + 13 + 1 + 12 = 32 characters, which puts the hyphens at positions
  // 5 and 19. Changing a field's width means changing the total, the positions and the 32 used by
  // is_valid_request_id.
  return text.size() == 32 &&
         all_of(text.substr(0, 5), [](char c) { return is_lower(c) || is_digit(c); }) &&
         text[5] == '-' && all_of(text.substr(6, 13), is_digit) && text[19] == '-' &&
         all_of(text.substr(20), is_lower_hex);
}

// Accepts one to three region prefixes followed by one request tail. With 6 characters a prefix
// and 32 for the tail, the valid lengths are 38, 44 and 50.
bool is_valid_request_id(std::string_view value) {
  if (value.size() < 2 || value.size() > 96)
    return false;
  std::size_t prefixes = 0;
  // Strips prefixes from the front until no more than a tail's length remains. A text of 38
  // characters loses one prefix and leaves 32; one of 33 leaves 27, which the tail check then
  // refuses.
  while (value.size() > 32) {
    if (prefixes == 3 || !is_region_prefix(value.substr(0, 6)))
      return false;
    value.remove_prefix(6);
    ++prefixes;
  }
  // A bare tail of 32 characters skips the loop, so the prefix count is what refuses it.
  return prefixes >= 1 && is_request_tail(value);
}

// Sunday comes first because the table is indexed with weekday::c_encoding, which counts Sunday as
// 0.
constexpr std::array<std::string_view, 7> kWeekdays = {"Sun", "Mon", "Tue", "Wed",
                                                       "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// There is no overflow check, so callers bound the length: nine digits at most for a retry delay,
// four for a year. The largest value, 999999999, fits in a 32-bit int.
std::optional<int> digits_value(std::string_view text) {
  if (text.empty() || !all_of(text, is_digit))
    return std::nullopt;
  int value = 0;
  for (char c : text)
    value = value * 10 + (c - '0');
  return value;
}

}  // namespace

std::string_view approval_outcome_name(ApprovalOutcome outcome) {
  switch (outcome) {
    case ApprovalOutcome::not_checked:
      return "not_checked";
    case ApprovalOutcome::json_error:
      return "json_error";
    case ApprovalOutcome::approved_false:
      return "approved_false";
    case ApprovalOutcome::missing:
      return "missing";
    case ApprovalOutcome::invalid_type:
      return "invalid_type";
  }
  // Reached only by a value outside the enumeration, such as one made by a cast.
  return "missing";
}

std::string_view request_id_shape(const ResponseHeaders& headers) {
  const auto values = values_of(headers, kRequestIdHeader);
  if (values.empty())
    return "absent";
  // A repeated header is unreadable even if its values agree, and so is a byte outside ASCII,
  // whether char is signed or not. An empty value passes here and ends as "unrecognized".
  const bool readable = values.size() == 1 && all_of(values[0], [](char c) {
                          return c == '\t' || (c >= ' ' && c <= '~');
                        });
  if (!readable)
    return "unreadable";
  return is_valid_request_id(values[0]) ? "valid" : "unrecognized";
}

std::string_view mitigation_of(const ResponseHeaders& headers) {
  const auto values = values_of(headers, kMitigationHeader);
  if (values.empty())
    return "absent";
  // Stricter than the identifier's test: a space or tab already makes the value unreadable. An
  // empty value has no offending character and ends as "other".
  if (values.size() > 1 || !all_of(values[0], [](char c) { return c >= '!' && c <= '~'; }))
    return "unreadable";
  // The comparison is exact, so "Deny" gives "other". The returned view refers to a literal, not
  // to the header, and stays valid after the headers are gone.
  for (std::string_view known : {"challenge", "deny", "rate_limit"}) {
    if (values[0] == known)
      return known;
  }
  return "other";
}

std::optional<std::int64_t> parse_http_date_ms(std::string_view text) {
  // "Sun, 06 Nov 1994 08:49:37 GMT": every field at a fixed place. Only a
  // text that would print back the same is taken, so the weekday must be
  // the date's own and every field in range.
  if (text.size() != 29 || text.substr(3, 2) != ", " || text[7] != ' ' || text[11] != ' ' ||
      text[16] != ' ' || text[19] != ':' || text[22] != ':' || text.substr(25) != " GMT") {
    return std::nullopt;
  }
  const auto day = digits_value(text.substr(5, 2));
  const auto year = digits_value(text.substr(12, 4));
  const auto hour = digits_value(text.substr(17, 2));
  const auto minute = digits_value(text.substr(20, 2));
  const auto second = digits_value(text.substr(23, 2));
  std::optional<unsigned> month;
  for (unsigned i = 0; i < kMonths.size(); ++i) {
    if (text.substr(8, 3) == kMonths[i])
      month = i + 1;
  }
  // Hour 24 and the leap second 60 are refused. The lower bound on the year keeps the result from
  // being negative.
  if (!day || !year || !hour || !minute || !second || !month || *hour > 23 || *minute > 59 ||
      *second > 59 || *year < 1970) {
    return std::nullopt;
  }
  const std::chrono::year_month_day date{std::chrono::year(*year), std::chrono::month(*month),
                                         std::chrono::day(static_cast<unsigned>(*day))};
  // Catches days the month does not have, such as 31 Feb or day 00, before the date is converted
  // to a day count.
  if (!date.ok())
    return std::nullopt;
  const std::chrono::sys_days days(date);
  if (text.substr(0, 3) != kWeekdays[std::chrono::weekday(days).c_encoding()])
    return std::nullopt;
  const auto moment = days + std::chrono::hours(*hour) + std::chrono::minutes(*minute) +
                      std::chrono::seconds(*second);
  // The example date is day 9075 since 1970 plus 31777 seconds, that is 784111777 seconds, and
  // gives 784111777000.
  return std::chrono::duration_cast<std::chrono::milliseconds>(moment.time_since_epoch()).count();
}

// Tries a delay in seconds first, then an HTTP date. "120" gives seconds 120; a repeated header,
// an empty value, "-5" or "1.5" gives "malformed".
Json retry_after_of(const ResponseHeaders& headers) {
  const auto values = values_of(headers, kRetryAfterHeader);
  Json retry;
  if (values.empty()) {
    retry["kind"] = "absent";
    return retry;
  }
  if (values.size() == 1) {
    const std::string_view value = values[0];
    // The limit of nine digits keeps digits_value within an int. A longer number falls through to
    // the date parser, which refuses it, and ends as "malformed".
    if (!value.empty() && value.size() <= 9 && all_of(value, is_digit)) {
      retry["kind"] = "seconds";
      retry["seconds"] = *digits_value(value);
      return retry;
    }
    if (const auto ms = parse_http_date_ms(value)) {
      retry["kind"] = "http_date";
      retry["unixMs"] = *ms;
      return retry;
    }
  }
  retry["kind"] = "malformed";
  return retry;
}

Json challenge_request_id_of(const ResponseHeaders& headers) {
  const auto values = values_of(headers, kRequestIdHeader);
  Json id;
  if (values.empty()) {
    id["kind"] = "absent";
    return id;
  }
  // Looser than is_valid_request_id: the characters and the length are limited, but not the
  // layout. An identifier of shape "unrecognized" can therefore still be "present" in a challenge
  // record, while a refused value is left out of it.
  const auto allowed = [](char c) {
    return is_lower(c) || (c >= 'A' && c <= 'Z') || is_digit(c) || c == '-' || c == '.' ||
           c == ':' || c == '_';
  };
  if (values.size() == 1 && !values[0].empty() && values[0].size() <= 256 &&
      all_of(values[0], allowed)) {
    id["kind"] = "present";
    id["value"] = values[0];
    return id;
  }
  id["kind"] = "invalid";
  return id;
}

HeaderInspection inspect_response_headers(long status, const ResponseHeaders& headers,
                                          OriginClass origin_class,
                                          std::chrono::system_clock::time_point now) {
  HeaderInspection inspection;
  inspection.status = status;
  inspection.request_id_shape = request_id_shape(headers);
  // The shape "valid" implies exactly one value, so front() is there to read. The text is copied
  // because the inspection may be used after the headers are gone.
  if (inspection.request_id_shape == "valid")
    inspection.request_id = std::string(values_of(headers, kRequestIdHeader).front());
  inspection.mitigation = mitigation_of(headers);
  const bool challenged_origin =
      origin_class == OriginClass::kCanonicalProduction || origin_class == OriginClass::kLocalhost;
  const auto since_1970 = now.time_since_epoch();
  // All four conditions must hold for a challenge record. A clock set before 1970 suppresses it,
  // so capturedAtMs is not negative.
  if (status == 403 && inspection.mitigation == "challenge" && challenged_origin &&
      since_1970.count() >= 0) {
    Json challenge;
    challenge["version"] = 1;
    challenge["capturedAtMs"] =
        std::chrono::duration_cast<std::chrono::milliseconds>(since_1970).count();
    challenge["requestId"] = challenge_request_id_of(headers);
    challenge["retryAfter"] = retry_after_of(headers);
    inspection.challenge = std::move(challenge);
  }
  return inspection;
}

// A reader's refusal takes precedence over a transport failure. With neither present the result
// stays "unclassified" at depth 0.
ReadFailureKind classify_read_failure(const ReadFailure& failure) {
  ReadFailureKind result{.kind = "unclassified"};
  if (failure.json) {
    // The reader's refusal is the only cause of a body that was read whole.
    result.source_depth = 1;
    switch (*failure.json) {
      case JsonErrorCategory::end_of_input:
        result.kind = std::string(kJsonReaderKindPrefix) + "eof";
        break;
      case JsonErrorCategory::syntax:
        result.kind = std::string(kJsonReaderKindPrefix) + "syntax";
        break;
      case JsonErrorCategory::data:
        result.kind = std::string(kJsonReaderKindPrefix) + "data";
        break;
      case JsonErrorCategory::input:
        result.kind = std::string(kJsonReaderKindPrefix) + "io";
        break;
    }
    return result;
  }
  if (failure.transport == nullptr)
    return result;
  const auto& causes = failure.transport->causes;
  // The depth is the number of causes examined, not the place where a body error was found: ten
  // causes give depth 8 and a truncated chain, exactly eight give depth 8 and no truncation.
  result.source_depth = std::min(causes.size(), kMaxCauses);
  result.source_chain_truncated = causes.size() > kMaxCauses;
  for (std::size_t i = 0; i < result.source_depth; ++i) {
    if (causes[i].type == http::ErrorCause::Type::body) {
      result.kind = "body_read";
      break;
    }
  }
  // Comes after the search so that a timeout replaces "body_read". The timing record depends on
  // this order, because it is sent only for the kind "timeout".
  if (failure.transport->timed_out)
    result.kind = "timeout";
  return result;
}

bool wants_header_inspection(const AuthorizationDiagnostics& diagnostics) {
  return diagnostics.has("onAuthorizationResponseDiagnostic") ||
         diagnostics.has("onAuthorizationMitigationDiagnostic") ||
         diagnostics.has("onAuthorizationChallengeDiagnostic");
}

// Timing makes sense only beside the records it complements, so the timing channel alone is not
// enough.
bool wants_read_timing(const AuthorizationDiagnostics& diagnostics) {
  return diagnostics.has("onAuthorizationResponseReadTimingDiagnostic") &&
         diagnostics.has("onAuthorizationResponseReadDiagnostic") &&
         wants_header_inspection(diagnostics);
}

void emit_response_diagnostics(const ResponseDiagnosticsInput& input,
                               const AuthorizationDiagnostics& diagnostics) {
  // A missing inspection or a status outside 100 to 599 skips the header records but not the read
  // failure below.
  if (const HeaderInspection* headers = input.headers;
      headers != nullptr && headers->status >= 100 && headers->status <= 599) {
    if (diagnostics.has("onAuthorizationResponseDiagnostic")) {
      Json record;
      record["version"] = 1;
      record["httpStatus"] = headers->status;
      record["approval"] = approval_outcome_name(input.approval);
      record["originClass"] = origin_class_name(input.origin_class);
      record["platform"] = kDiagnosticPlatform;
      record["requestIdShape"] = headers->request_id_shape;
      // The key is written even without a valid identifier, as null, so the record keeps the same
      // members.
      record["requestId"] = headers->request_id ? Json(*headers->request_id) : Json(nullptr);
      send_diagnostic_record(diagnostics, "onAuthorizationResponseDiagnostic", record);
    }
    if (diagnostics.has("onAuthorizationMitigationDiagnostic")) {
      Json record;
      record["version"] = 1;
      record["mitigation"] = headers->mitigation;
      send_diagnostic_record(diagnostics, "onAuthorizationMitigationDiagnostic", record);
    }
    if (headers->challenge)
      send_diagnostic_record(diagnostics, "onAuthorizationChallengeDiagnostic",
                             *headers->challenge);
  }
  if (!input.read_failure)
    return;
  const ReadFailureKind kind = classify_read_failure(*input.read_failure);
  if (diagnostics.has("onAuthorizationResponseReadDiagnostic")) {
    Json record;
    record["version"] = 1;
    record["kind"] = kind.kind;
    record["sourceDepth"] = kind.source_depth;
    record["sourceChainTruncated"] = kind.source_chain_truncated;
    send_diagnostic_record(diagnostics, "onAuthorizationResponseReadDiagnostic", record);
  }
  // Both marks are tested before they are dereferenced below. A timeout lacking either one is
  // still reported by the read record above.
  if (kind.kind != "timeout" || !input.send_started || !input.headers_arrived ||
      !diagnostics.has("onAuthorizationResponseReadTimingDiagnostic")) {
    return;
  }
  Json record;
  record["version"] = 1;
  // The two spans meet at the arrival of the headers: a send at 0 s, headers at 2 s and a failure
  // at 32 s give spans of 2 s and 30 s.
  record["headersElapsedMs"] = diagnostic_elapsed_ms(*input.headers_arrived - *input.send_started);
  record["readElapsedMs"] = diagnostic_elapsed_ms(input.read_failed - *input.headers_arrived);
  if (diagnostics.include_response_read_timing_connector && input.observation != nullptr) {
    // Uses the connector state as of the headers and the same moment as its clock, so time spent
    // reading the body does not count towards a pending connection. Without a state the member is
    // left out.
    if (auto connector =
            connector_record(input.observation->snapshot_at_headers(), *input.headers_arrived)) {
      record["connector"] = std::move(*connector);
    }
  }
  send_diagnostic_record(diagnostics, "onAuthorizationResponseReadTimingDiagnostic", record);
}

}  // namespace quillon::authorization
