// The diagnostic records built from a failure's cause chain, a connector
// snapshot and response headers, without any network.

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "authorization/response_diagnostics.hpp"
#include "authorization/send_diagnostics.hpp"
#include "http/curl_failure.hpp"

namespace quillon::authorization {
namespace {

using http::ErrorCause;
using http::IoErrorKind;
using nlohmann::ordered_json;
using Type = ErrorCause::Type;
using namespace std::chrono_literals;

// Sets only the type; the other members keep their defaults.
ErrorCause plain(Type type) {
  return ErrorCause{.type = type};
}
// An I/O link. The raw OS code is optional because a kind can be known without one.
ErrorCause io(IoErrorKind kind, std::optional<int> raw = std::nullopt) {
  return ErrorCause{.type = Type::io, .io_kind = kind, .raw_os_code = raw};
}

// Wraps the links, outermost first, in a failure that is a request error and not a timeout. Tests
// that need a timeout set the flag afterwards.
http::HttpFailure chain(std::vector<ErrorCause> causes) {
  return http::HttpFailure{.timed_out = false, .request = true, .causes = std::move(causes)};
}

// The cause walk: where the first I/O error is, what each record calls it,
// and where the walk stops.
TEST(SendRecords, CauseWalk) {
  struct Case {
    const char* name;
    http::HttpFailure failure;
    const char* cause;      // the cause record
    const char* transport;  // the transport record
    const char* io;         // the I/O record, or nullptr for none
  };
  // The walk examines at most eight links, so the chains below have exactly eight and nine to sit
  // on both sides of that limit.
  std::vector<ErrorCause> nine_links(9, plain(Type::library));
  std::vector<ErrorCause> io_ninth = nine_links;
  // Index 8 is the ninth link, one past the last that is examined, so this reset must stay unseen.
  io_ninth[8] = io(IoErrorKind::connection_reset);
  std::vector<ErrorCause> exactly_eight(8, plain(Type::library));
  // sourceDepth counts links from one: an I/O error in second place gives 2, and without one it is
  // the number of links examined, 0 for an empty chain and 8 at most. The records name the same
  // kind differently. storage_full is "other" in the cause record, "unmapped" in the transport
  // record and spelt out only in the I/O record, while host_unreachable is "other" in the first,
  // named in the second and makes no I/O record.
  const Case cases[] = {
      {"no cause", chain({}),
       R"({"version":1,"ioKind":"not_exposed","sourceDepth":0,"sourceChainTruncated":false})",
       R"({"version":1,"ioKindDetail":"not_exposed","nativeTlsSource":false,"sourceDepth":0,"sourceChainTruncated":false})",
       nullptr},
      {"reset second", chain({plain(Type::library), io(IoErrorKind::connection_reset, 104)}),
       R"({"version":1,"ioKind":"connection_reset","sourceDepth":2,"sourceChainTruncated":false})",
       R"({"version":1,"ioKindDetail":"connection_reset","nativeTlsSource":false,"sourceDepth":2,"sourceChainTruncated":false})",
       nullptr},
      {"network kind outside the nine",
       chain({plain(Type::library), plain(Type::connect), io(IoErrorKind::host_unreachable)}),
       R"({"version":1,"ioKind":"other","sourceDepth":3,"sourceChainTruncated":false})",
       R"({"version":1,"ioKindDetail":"host_unreachable","nativeTlsSource":false,"sourceDepth":3,"sourceChainTruncated":false})",
       nullptr},
      {"file-system kind", chain({plain(Type::library), io(IoErrorKind::storage_full, 28)}),
       R"({"version":1,"ioKind":"other","sourceDepth":2,"sourceChainTruncated":false})",
       R"({"version":1,"ioKindDetail":"unmapped","nativeTlsSource":false,"sourceDepth":2,"sourceChainTruncated":false})",
       R"({"version":1,"ioKind":"storage_full","osFamily":"not_windows","sourceDepth":2})"},
      {"TLS, no I/O", chain({plain(Type::library), plain(Type::connect), plain(Type::tls)}),
       R"({"version":1,"ioKind":"not_exposed","sourceDepth":3,"sourceChainTruncated":false})",
       R"({"version":1,"ioKindDetail":"not_exposed","nativeTlsSource":true,"sourceDepth":3,"sourceChainTruncated":false})",
       nullptr},
      {"eight, then the end", chain(exactly_eight),
       R"({"version":1,"ioKind":"not_exposed","sourceDepth":8,"sourceChainTruncated":false})",
       R"({"version":1,"ioKindDetail":"not_exposed","nativeTlsSource":false,"sourceDepth":8,"sourceChainTruncated":false})",
       nullptr},
      {"a ninth follows", chain(nine_links),
       R"({"version":1,"ioKind":"not_exposed","sourceDepth":8,"sourceChainTruncated":true})",
       R"({"version":1,"ioKindDetail":"not_exposed","nativeTlsSource":false,"sourceDepth":8,"sourceChainTruncated":true})",
       nullptr},
      {"I/O only as the ninth", chain(io_ninth),
       R"({"version":1,"ioKind":"not_exposed","sourceDepth":8,"sourceChainTruncated":true})",
       R"({"version":1,"ioKindDetail":"not_exposed","nativeTlsSource":false,"sourceDepth":8,"sourceChainTruncated":true})",
       nullptr},
  };
  for (const Case& c : cases) {
    // The dumped text is compared, so the order of the members matters as well as their values.
    EXPECT_EQ(cause_record(c.failure).dump(), c.cause) << c.name;
    EXPECT_EQ(transport_record(c.failure).dump(), c.transport) << c.name;
    const auto io_record_made = io_record(c.failure);
    if (c.io) {
      // A fatal check, because the next line dereferences the optional.
      ASSERT_TRUE(io_record_made) << c.name;
      EXPECT_EQ(io_record_made->dump(), c.io) << c.name;
    } else {
      EXPECT_FALSE(io_record_made) << c.name;
    }
  }
}

TEST(SendRecords, SendRecordMembersInOrderAndElapsedCapped) {
  // The connect link is what makes the record say "connect":true; the two other flags come
  // straight from the failure.
  http::HttpFailure failure = chain({plain(Type::library), plain(Type::connect)});
  failure.timed_out = true;
  EXPECT_EQ(send_record(failure, 1234, OriginClass::kCanonicalProduction).dump(),
            R"({"version":1,"timeout":true,"connect":true,"request":true,"elapsedMs":1234,)"
            R"("originClass":"canonical_production","platform":"linux"})");
  // Two hours are 7,200,000 ms, which is capped at 60,000.
  EXPECT_EQ(diagnostic_elapsed_ms(2h), 60000u);
  // A negative duration becomes 0; converted to unsigned as it is, it would turn into a huge
  // number.
  EXPECT_EQ(diagnostic_elapsed_ms(-5ms), 0u);
}

// The libcurl failures the client meets most, as chains.
TEST(SendRecords, ClientFailuresAsChains) {
  using http::CurlFailureFacts;
  // Errno 111 is ECONNREFUSED on Linux, and it is the errno, not the curl code, that tells a
  // refusal from other failures to connect.
  const auto refused = http::describe_curl_failure(
      CurlFailureFacts{.code = 7 /* could not connect */, .os_errno = 111});
  EXPECT_EQ(transport_record(refused)["ioKindDetail"], "connection_refused");
  EXPECT_EQ(send_record(refused, 0, OriginClass::kLocalhost)["connect"], true);

  // The time ran out after the connection was up, so this is a timeout but not a connect failure.
  const auto late_timeout =
      http::describe_curl_failure(CurlFailureFacts{.code = 28 /* timed out */, .connected = true});
  EXPECT_TRUE(late_timeout.timed_out);
  EXPECT_EQ(send_record(late_timeout, 0, OriginClass::kLocalhost)["connect"], false);

  // A rejected certificate counts as both a TLS and a connect failure, since the handshake is part
  // of setting up the connection.
  const auto tls = http::describe_curl_failure(CurlFailureFacts{.code = 60 /* peer cert */});
  EXPECT_EQ(transport_record(tls)["nativeTlsSource"], true);
  EXPECT_EQ(send_record(tls, 0, OriginClass::kLocalhost)["connect"], true);

  // Errno 0 means no error was recorded, so it must not be given a specific kind.
  EXPECT_EQ(http::io_kind_of_errno(0), IoErrorKind::uncategorized);
}

// The connector record from each shape of the observation.
TEST(SendRecords, ConnectorRecord) {
  using State = http::ConnectorState;
  // A fixed instant instead of the real clock makes the elapsed times in the records exact.
  const auto start = std::chrono::steady_clock::time_point{} + 1h;
  // Builds one observation. The start is left unset when there were no attempts, and the end is
  // left unset while the attempt is still running, so the phase can be told from which times
  // exist. In bits, 1 marks a TCP attempt and 2 a TCP connection; 3 is both.
  auto state = [&](std::uint8_t attempts, bool ended, bool ok, std::uint8_t bits, bool wanted) {
    State s;
    s.attempts = attempts;
    if (attempts > 0)
      s.first_start = start;
    if (ended)
      s.first_end = start + 40ms;
    s.first_succeeded = ok;
    s.tcp_progress = bits;
    s.tcp_progress_wanted = wanted;
    return s;
  };
  struct Case {
    State state;
    const char* record;
  };
  // A record is version 2 exactly when it carries tcpProgress, and version 1 otherwise. The member
  // is dropped when progress isn't wanted, when the bits don't fit the phase, before the first
  // attempt and after several attempts. With several attempts elapsedMs is null too, as no single
  // duration would describe them.
  const Case cases[] = {
      {state(0, false, false, 0, true),
       R"({"version":1,"phase":"not_started","attempts":0,"elapsedMs":null})"},
      {state(1, false, false, 1, true),
       R"({"version":2,"phase":"pending","attempts":1,"elapsedMs":100,"tcpProgress":"tcp_attempt_observed"})"},
      {state(1, true, true, 3, true),
       R"({"version":2,"phase":"connected","attempts":1,"elapsedMs":40,"tcpProgress":"tcp_connected"})"},
      {state(1, true, false, 0, true),
       R"({"version":2,"phase":"failed","attempts":1,"elapsedMs":40,"tcpProgress":"no_tcp_attempt_observed"})"},
      {state(1, true, false, 3, true),
       R"({"version":2,"phase":"failed","attempts":1,"elapsedMs":40,"tcpProgress":"tcp_connected"})"},
      // Connected with only the attempt bit, or the connected bit alone:
      // no progress member.
      {state(1, true, true, 1, true),
       R"({"version":1,"phase":"connected","attempts":1,"elapsedMs":40})"},
      {state(1, true, false, 2, true),
       R"({"version":1,"phase":"failed","attempts":1,"elapsedMs":40})"},
      {state(1, true, true, 3, false),
       R"({"version":1,"phase":"connected","attempts":1,"elapsedMs":40})"},
      {state(8, true, true, 3, true),
       R"({"version":1,"phase":"multiple","attempts":8,"elapsedMs":null})"},
  };
  // The time passed in matters only for the pending row, which has no end and so reports 100 ms;
  // ended attempts report their own 40 ms.
  for (const Case& c : cases)
    EXPECT_EQ(connector_record(c.state, start + 100ms)->dump(), c.record);
  // Without an observation there is no record at all, which differs from a "not_started" one.
  EXPECT_FALSE(connector_record(std::nullopt, start));
}

// Feeds the observation the events of a request with one redirect. An attempt stays open from its
// start until it is ready or has failed, and sockets opened meanwhile belong to it.
TEST(ConnectorObservation, CountsAttemptsNotAddresses) {
  http::ConnectorObservation observation(true);
  const auto t0 = std::chrono::steady_clock::now();
  observation.connection_starting(t0);
  observation.socket_opening(t0 + 1ms);  // the first address
  observation.socket_opening(t0 + 2ms);  // the second address of the same host
  observation.connection_ready(t0 + 5ms);
  observation.headers_arrived();
  // A redirect hop's connection, which then fails.
  observation.socket_opening(t0 + 10ms);
  observation.request_failed(t0 + 12ms, false);
  // Taken when the headers arrived, so the later failed attempt must not show in it.
  const auto at_headers = observation.snapshot_at_headers();
  ASSERT_TRUE(at_headers);
  EXPECT_EQ(at_headers->attempts, 1);
  // Measured from connection_starting at t0 to connection_ready at t0 + 5 ms, not from the first
  // socket at t0 + 1 ms.
  EXPECT_EQ(*at_headers->first_end - *at_headers->first_start, 5ms);
  const auto now = observation.snapshot();
  ASSERT_TRUE(now);
  EXPECT_EQ(now->attempts, 2);
  // The outcome kept is that of the first attempt; the failure of the second doesn't overwrite it.
  EXPECT_TRUE(now->first_succeeded);
  // Each round is a complete failed attempt. Two plus ten would make 12, but the count stops at 8.
  for (int i = 0; i < 10; ++i) {
    observation.socket_opening(t0);
    observation.request_failed(t0, false);
  }
  EXPECT_EQ(observation.snapshot()->attempts, 8);
}

using Headers = ResponseHeaders;

TEST(ResponseRecords, RetryAfter) {
  struct Case {
    // Each value becomes a header of its own, so an empty list means no header and two values mean
    // a repeated one.
    std::vector<std::string> values;
    const char* retry;
  };
  // Seconds must be one to nine digits with no sign or fraction; leading zeros are fine, so "0030"
  // is 30. A repeated header is malformed even when both values agree. Dates must have the exact
  // fixed-width form, with matching case, and may not lie before 1970. 30 February 1996 would roll
  // over to 1 March, which was indeed a Friday, so checking the weekday alone would not catch it.
  const Case cases[] = {
      {{}, R"({"kind":"absent"})"},
      {{"30"}, R"({"kind":"seconds","seconds":30})"},
      {{"0030"}, R"({"kind":"seconds","seconds":30})"},
      {{"0"}, R"({"kind":"seconds","seconds":0})"},
      {{"999999999"}, R"({"kind":"seconds","seconds":999999999})"},
      {{"1234567890"}, R"({"kind":"malformed"})"},
      {{"1.5"}, R"({"kind":"malformed"})"},
      {{"-30"}, R"({"kind":"malformed"})"},
      {{"+30"}, R"({"kind":"malformed"})"},
      {{""}, R"({"kind":"malformed"})"},
      {{"30", "30"}, R"({"kind":"malformed"})"},
      {{"Sun, 06 Nov 1994 08:49:37 GMT"}, R"({"kind":"http_date","unixMs":784111777000})"},
      {{"Thu, 01 Jan 1970 00:00:00 GMT"}, R"({"kind":"http_date","unixMs":0})"},
      {{"sun, 06 Nov 1994 08:49:37 GMT"}, R"({"kind":"malformed"})"},
      // The wrong weekday, a day that does not exist, one digit short.
      {{"Mon, 06 Nov 1994 08:49:37 GMT"}, R"({"kind":"malformed"})"},
      {{"Fri, 30 Feb 1996 08:49:37 GMT"}, R"({"kind":"malformed"})"},
      {{"Sun, 6 Nov 1994 08:49:37 GMT"}, R"({"kind":"malformed"})"},
      {{"Sun, 06 Nov 1994 08:49:60 GMT"}, R"({"kind":"malformed"})"},
      {{"Wed, 31 Dec 1969 23:59:59 GMT"}, R"({"kind":"malformed"})"},
      {{"Sunday, 06-Nov-94 08:49:37 GMT"}, R"({"kind":"malformed"})"},
  };
  for (const Case& c : cases) {
    Headers headers;
    for (const auto& value : c.values)
      headers.emplace_back("retry-after", value);
    EXPECT_EQ(retry_after_of(headers).dump(), c.retry) << (c.values.empty() ? "-" : c.values[0]);
  }
}

TEST(ResponseRecords, RequestIdShapes) {
  struct Case {
    std::vector<std::string> values;
    const char* shape;           // in the response record
    const char* challenge_kind;  // in the challenge record
  };
  // The part shared by most ids; the cases put region pieces in front of it.
  const std::string tail = "abcde-1700000000000-0123456789ab";
  // The two columns judge the same header by different rules. The shape is "valid" only with one
  // to three region pieces before a tail of exact length in lower case. The challenge kind asks
  // less: a single value of at most 256 visible ASCII characters is "present", whatever its form.
  // So 256 letters are unrecognized yet present, while 257 are invalid. A non-ASCII or repeated
  // value is unreadable in the first column and invalid in the second.
  const Case cases[] = {
      {{}, "absent", "absent"},
      {{"iad1::" + tail}, "valid", "present"},
      {{"cdg1::iad1::sfo1::" + tail}, "valid", "present"},
      {{"cdg1::iad1::sfo1::hnd1::" + tail}, "unrecognized", "present"},
      {{"iad1::abcde-1700000000000-0123456789AB"}, "unrecognized", "present"},
      {{"iad0::" + tail}, "unrecognized", "present"},
      {{"IAD1::" + tail}, "unrecognized", "present"},
      {{tail}, "unrecognized", "present"},
      {{"iad1::" + tail + "0"}, "unrecognized", "present"},
      {{"req 1"}, "unrecognized", "invalid"},
      {{"a\tb"}, "unrecognized", "invalid"},
      {{"caf\xc3\xa9"}, "unreadable", "invalid"},
      {{"iad1::" + tail, "iad1::" + tail}, "unreadable", "invalid"},
      {{std::string(257, 'a')}, "unrecognized", "invalid"},
      {{std::string(256, 'a')}, "unrecognized", "present"},
  };
  for (const Case& c : cases) {
    Headers headers;
    for (const auto& value : c.values)
      headers.emplace_back("x-vercel-id", value);
    // Cases without a header have no first value to print, so a dash stands in for it.
    const std::string label = c.values.empty() ? "-" : c.values[0];
    EXPECT_EQ(request_id_shape(headers), c.shape) << label;
    EXPECT_EQ(challenge_request_id_of(headers)["kind"], c.challenge_kind) << label;
  }
}

TEST(ResponseRecords, Mitigation) {
  struct Case {
    std::vector<std::string> values;
    const char* mitigation;
  };
  // Known names match with their exact case, so "Challenge" is "other", as is an empty value. A
  // value containing a blank is "unreadable" instead, and so is a repeated header, even with equal
  // values.
  const Case cases[] = {
      {{}, "absent"},
      {{"challenge"}, "challenge"},
      {{"deny"}, "deny"},
      {{"rate_limit"}, "rate_limit"},
      {{"Challenge"}, "other"},
      {{""}, "other"},
      {{"rate limit"}, "unreadable"},
      {{"deny", "deny"}, "unreadable"},
  };
  for (const Case& c : cases) {
    Headers headers;
    for (const auto& value : c.values)
      headers.emplace_back("x-vercel-mitigated", value);
    EXPECT_EQ(mitigation_of(headers), c.mitigation);
  }
}

// A challenge record is made only for a 403 challenge reached through the
// production origin or localhost.
TEST(ResponseRecords, ChallengeOnlyFromTheProductionOriginOrLocalhost) {
  const Headers challenge = {{"x-vercel-mitigated", "challenge"}, {"retry-after", "30"}};
  // The time is passed in, so capturedAtMs in the expected record can be a fixed 1700000000000.
  const auto now = std::chrono::system_clock::time_point{} + 1700000000000ms;
  struct Case {
    long status;
    OriginClass origin;
    Headers headers;
    bool made;
  };
  // The first two rows meet all the conditions; each later row breaks just one of them: the
  // origin, the status or the mitigation value.
  const Case cases[] = {
      {403, OriginClass::kCanonicalProduction, challenge, true},
      {403, OriginClass::kLocalhost, challenge, true},
      {403, OriginClass::kOtherAllowed, challenge, false},
      {403, OriginClass::kUnknown, challenge, false},
      {429, OriginClass::kLocalhost, challenge, false},
      {403, OriginClass::kLocalhost, {{"x-vercel-mitigated", "deny"}}, false},
  };
  for (const Case& c : cases) {
    const HeaderInspection inspection =
        inspect_response_headers(c.status, c.headers, c.origin, now);
    // Fatal, so the record is never dereferenced when it is missing.
    ASSERT_EQ(inspection.challenge.has_value(), c.made) << origin_class_name(c.origin);
    if (c.made) {
      // The retryAfter member comes from the "30" header of the challenge, and the request id is
      // absent because no such header was sent.
      EXPECT_EQ(inspection.challenge->dump(),
                R"({"version":1,"capturedAtMs":1700000000000,"requestId":{"kind":"absent"},)"
                R"("retryAfter":{"kind":"seconds","seconds":30}})");
    }
  }
  // A clock before 1970 makes no challenge record.
  EXPECT_FALSE(inspect_response_headers(403, challenge, OriginClass::kLocalhost,
                                        std::chrono::system_clock::time_point{} - 1s)
                   .challenge);
}

TEST(ResponseRecords, ReadFailureKinds) {
  // The body link decides the kind, although an I/O error lies beneath it; the depth still covers
  // all three links.
  http::HttpFailure body_cut =
      chain({plain(Type::library), plain(Type::body), io(IoErrorKind::unexpected_eof)});
  // Same links, but the timeout flag takes precedence over the body link.
  http::HttpFailure body_slow = body_cut;
  body_slow.timed_out = true;
  http::HttpFailure no_cause = chain({});
  // With the body link out of reach, the result is "unclassified" and the truncation flag shows
  // that the chain went on.
  http::HttpFailure long_chain = chain(std::vector<ErrorCause>(8, plain(Type::library)));
  long_chain.causes.push_back(plain(Type::body));  // the ninth: never examined
  struct Case {
    // Holds either a pointer to a transport failure or a JSON error category. The pointers refer
    // to the locals above, which must outlive the cases.
    ReadFailure failure;
    const char* kind;
    std::size_t depth;
    bool truncated;
  };
  // Transport failures take their depth from the chain, up to eight links. JSON failures have no
  // chain here and report a depth of 1, never truncated.
  const Case cases[] = {
      {{.transport = &body_cut}, "body_read", 3, false},
      {{.transport = &body_slow}, "timeout", 3, false},
      {{.transport = &no_cause}, "unclassified", 0, false},
      {{.transport = &long_chain}, "unclassified", 8, true},
      {{.json = JsonErrorCategory::end_of_input}, "json_reader_eof", 1, false},
      {{.json = JsonErrorCategory::syntax}, "json_reader_syntax", 1, false},
      {{.json = JsonErrorCategory::data}, "json_reader_data", 1, false},
      {{.json = JsonErrorCategory::input}, "json_reader_io", 1, false},
  };
  for (const Case& c : cases) {
    const ReadFailureKind kind = classify_read_failure(c.failure);
    EXPECT_EQ(kind.kind, c.kind);
    EXPECT_EQ(kind.source_depth, c.depth) << c.kind;
    EXPECT_EQ(kind.source_chain_truncated, c.truncated) << c.kind;
  }
}

}  // namespace
}  // namespace quillon::authorization
