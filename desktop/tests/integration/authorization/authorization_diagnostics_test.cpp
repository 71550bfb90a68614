// Diagnostics of failed authorizations against real HTTP servers on
// loopback: which records reach which channels, in which order, and what
// they say. Short time limits stand in for the profiles' own.

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "authorization_harness.hpp"
#include "loopback_http_server.hpp"
#include "scoped_env.hpp"

namespace quillon::testing {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;
using namespace std::chrono_literals;

// The error texts the caller sees: the first when a response does not approve, the second when no
// response arrives, the third when the body cannot be read as JSON in time or at all.
constexpr const char* kNotAuthorized = "Desktop operation was not authorized";
constexpr const char* kUnavailable = "Desktop operation authorization unavailable";
constexpr const char* kInvalidResponse = "Invalid Desktop authorization response";

// Sent by a test server as the request id header; the records must call its shape valid and repeat
// it unchanged.
constexpr const char* kValidRequestId = "iad1::fra1::abcde-1700000000000-0123456789ab";

// One message serves every test, so differences in the records come from the server, the address
// shown, the limits or the chosen diagnostics.
json command_message() {
  return json{{"type", "command"}, {"commandId", "c1"}, {"command", "ls"}};
}

// Keeps order and repeats, so comparing the result with a list pins the sequence and also shows
// that no other record was sent.
std::vector<std::string> keys_of(const std::vector<std::pair<std::string, ordered_json>>& records) {
  std::vector<std::string> keys;
  for (const auto& record : records)
    keys.push_back(record.first);
  return keys;
}

// Finds the first record on a channel, wherever it stands; order is checked through keys_of(). The
// reference points into `records`, which must outlive it. For a missing key the test is marked as
// failed and a null value is returned, static so that the reference stays valid.
const ordered_json& record_of(const std::vector<std::pair<std::string, ordered_json>>& records,
                              const std::string& key) {
  for (const auto& record : records) {
    if (record.first == key)
      return record.second;
  }
  static const ordered_json kNone;
  ADD_FAILURE() << "no record on " << key;
  return kNone;
}

// Shows a page in the window "main" and authorizes from there: the harness takes the calling
// origin from that window's address, so show_localhost() must run before authorize().
class AuthorizationDiagnostics : public ::testing::Test {
 protected:
  void show_localhost(std::uint16_t port) {
    harness_.shell.set_url("main", "http://localhost:" + std::to_string(port) + "/");
  }

  // Declared before the harness, so it is set up first and undone last, and covers the harness for
  // its whole life.
  testing::ScopedEnv no_allowed_hosts_{"VERDANE_ALLOWED_HOSTS", std::nullopt};
  AuthorizationHarness harness_;
};

TEST_F(AuthorizationDiagnostics, RefusedConnectionIsAConnectFailureWithOneFailedAttempt) {
  std::uint16_t closed_port = 0;
  {
    // The probe only finds a free port. It is gone at the end of this block, before the request is
    // made, so the connection to that port is refused.
    LoopbackHttpServer probe([](const ReceivedRequest&) { return ScriptedResponse{}; });
    closed_port = probe.port();
  }
  show_localhost(closed_port);
  auto result = harness_.authorize(kId, command_message(),
                                   harness_.diagnostics({}, false, /*tcp progress*/ true));
  EXPECT_EQ(result.error(), kUnavailable);

  const auto records = harness_.records();
  // No I/O record: a refused connection is a kind the transport record names.
  EXPECT_EQ(keys_of(records),
            (std::vector<std::string>{"onAuthorizationDiagnostic", "onAuthorizationCauseDiagnostic",
                                      "onAuthorizationTransportDiagnostic",
                                      "onAuthorizationConnectorDiagnostic"}));
  const ordered_json& send = record_of(records, "onAuthorizationDiagnostic");
  // The first 55 characters end at the "t" that begins the value of "request". This pins the order
  // and values of the leading members without fixing the ones that follow, such as the elapsed
  // time.
  EXPECT_EQ(send.dump().substr(0, 55),
            R"({"version":1,"timeout":false,"connect":true,"request":t)");
  EXPECT_EQ(send["originClass"], "localhost");
  EXPECT_EQ(send["platform"], "linux");
  // Only an upper bound, because a refusal on loopback can take less than a millisecond.
  EXPECT_LE(send["elapsedMs"].get<std::uint64_t>(), 60000u);
  // The cause record knows the refusal just as "other"; the transport record below carries the
  // precise kind for the same chain of depth 3.
  EXPECT_EQ(record_of(records, "onAuthorizationCauseDiagnostic"),
            ordered_json::parse(
                R"({"version":1,"ioKind":"other","sourceDepth":3,"sourceChainTruncated":false})"));
  EXPECT_EQ(record_of(records, "onAuthorizationTransportDiagnostic"),
            ordered_json::parse(R"({"version":1,"ioKindDetail":"connection_refused",)"
                                R"("nativeTlsSource":false,"sourceDepth":3,)"
                                R"("sourceChainTruncated":false})"));
  const ordered_json& connector = record_of(records, "onAuthorizationConnectorDiagnostic");
  // Asking for TCP progress raises the record to version 2; without it the record has version 1,
  // as the next test shows.
  EXPECT_EQ(connector["version"], 2);
  EXPECT_EQ(connector["phase"], "failed");
  EXPECT_EQ(connector["attempts"], 1);
  EXPECT_TRUE(connector["elapsedMs"].is_number_unsigned());
  EXPECT_EQ(connector["tcpProgress"], "tcp_attempt_observed");
}

// A server that accepts and never answers: the whole-request limit strikes
// after the connection was made. With TCP progress asked for, the connector
// record says the TCP connection was made; without, it has version 1 and no
// progress member.
TEST_F(AuthorizationDiagnostics, SilentServerTimesOutAfterConnecting) {
  LoopbackHttpServer server(
      [](const ReceivedRequest&) { return ScriptedResponse{.never_answer = true}; });
  show_localhost(server.port());
  // The second value is the limit that strikes here. The server never answers, so the elapsed time
  // must come close to 300 ms; the check for 290 leaves 10 ms of slack.
  const authorization::AuthorizationProfile quick{8000ms, 300ms};
  // Both settings run against the same server. Each pass collects its own records before the next
  // one opens the same channel ids again.
  for (bool tcp_progress : {true, false}) {
    auto result = harness_.authorize(kId, command_message(),
                                     harness_.diagnostics({}, false, tcp_progress), quick);
    EXPECT_EQ(result.error(), kUnavailable);
    const auto records = harness_.records();
    const ordered_json& send = record_of(records, "onAuthorizationDiagnostic");
    EXPECT_EQ(send["timeout"], true);
    // The connection succeeded and the wait for the answer ran out, so this is a timeout and not a
    // connect failure.
    EXPECT_EQ(send["connect"], false);
    const auto elapsed = send["elapsedMs"].get<std::uint64_t>();
    EXPECT_GE(elapsed, 290u);
    EXPECT_LE(elapsed, 60000u);
    EXPECT_EQ(record_of(records, "onAuthorizationCauseDiagnostic")["ioKind"], "timed_out");
    EXPECT_EQ(record_of(records, "onAuthorizationTransportDiagnostic")["ioKindDetail"],
              "timed_out");
    const ordered_json& connector = record_of(records, "onAuthorizationConnectorDiagnostic");
    EXPECT_EQ(connector["phase"], "connected");
    EXPECT_EQ(connector["attempts"], 1);
    if (tcp_progress) {
      EXPECT_EQ(connector["version"], 2);
      EXPECT_EQ(connector["tcpProgress"], "tcp_connected");
    } else {
      EXPECT_EQ(connector["version"], 1);
      EXPECT_FALSE(connector.contains("tcpProgress"));
    }
  }
}

TEST_F(AuthorizationDiagnostics, UnresolvableHostGivesAnIoRecord) {
  // The host must be on the allowed list for the request to be tried at all, and it then counts as
  // "other_allowed". Names under .invalid are reserved and do not resolve.
  testing::ScopedEnv hosts("VERDANE_ALLOWED_HOSTS", "desktop-test.invalid");
  // With a proxy set, the request could go to the proxy instead of failing at the name lookup.
  testing::ScopedEnv proxy("https_proxy", std::nullopt);
  testing::ScopedEnv all_proxy("ALL_PROXY", std::nullopt);
  harness_.shell.set_url("main", "https://desktop-test.invalid/");
  auto result = harness_.authorize(kId, command_message(), harness_.diagnostics({}, false, true));
  EXPECT_EQ(result.error(), kUnavailable);
  const auto records = harness_.records();
  EXPECT_EQ(
      keys_of(records),
      (std::vector<std::string>{"onAuthorizationDiagnostic", "onAuthorizationCauseDiagnostic",
                                "onAuthorizationIoDiagnostic", "onAuthorizationTransportDiagnostic",
                                "onAuthorizationConnectorDiagnostic"}));
  // A failed name lookup counts as a connect failure, like a refused connection.
  EXPECT_EQ(record_of(records, "onAuthorizationDiagnostic")["connect"], true);
  EXPECT_EQ(record_of(records, "onAuthorizationDiagnostic")["originClass"], "other_allowed");
  // This record is sent here, unlike for a refused connection, because the transport record has no
  // name for the failure and says "unmapped".
  EXPECT_EQ(record_of(records, "onAuthorizationIoDiagnostic"),
            ordered_json::parse(
                R"({"version":1,"ioKind":"unknown","osFamily":"not_windows","sourceDepth":3})"));
  EXPECT_EQ(record_of(records, "onAuthorizationTransportDiagnostic")["ioKindDetail"], "unmapped");
  const ordered_json& connector = record_of(records, "onAuthorizationConnectorDiagnostic");
  EXPECT_EQ(connector["phase"], "failed");
  // The lookup gave no address, so the connector failed before any TCP attempt; the refused
  // connection above reports an observed attempt instead.
  EXPECT_EQ(connector["tcpProgress"], "no_tcp_attempt_observed");
}

TEST_F(AuthorizationDiagnostics, ChallengeFromTheLocalOriginIsReportedInOrder) {
  LoopbackHttpServer server([](const ReceivedRequest&) {
    // The body would approve, but the status is 403. The operation must be refused from the status
    // alone, with the approval recorded as "not_checked".
    return ScriptedResponse{.status = 403,
                            .headers = {{"x-vercel-mitigated", "challenge"},
                                        {"retry-after", "30"},
                                        {"x-vercel-id", kValidRequestId}},
                            .body = R"({"approved":true})"};
  });
  show_localhost(server.port());
  auto result = harness_.authorize(kId, command_message(), harness_.diagnostics());
  EXPECT_EQ(result.error(), kNotAuthorized);
  const auto records = harness_.records();
  // A received response sends none of the send records.
  ASSERT_EQ(keys_of(records), (std::vector<std::string>{"onAuthorizationResponseDiagnostic",
                                                        "onAuthorizationMitigationDiagnostic",
                                                        "onAuthorizationChallengeDiagnostic"}));
  EXPECT_EQ(records[0].second,
            ordered_json::parse(std::string(R"({"version":1,"httpStatus":403,)") +
                                R"("approval":"not_checked","originClass":"localhost",)" +
                                R"("platform":"linux","requestIdShape":"valid","requestId":")" +
                                kValidRequestId + R"("})"));
  EXPECT_EQ(records[1].second, ordered_json::parse(R"({"version":1,"mitigation":"challenge"})"));
  const ordered_json& challenge = records[2].second;
  // Taken after the records were collected, so the capture time cannot be later. The lower bound
  // of one minute allows for a slow machine.
  const auto now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  EXPECT_LE(challenge["capturedAtMs"].get<std::int64_t>(), now_ms);
  EXPECT_GT(challenge["capturedAtMs"].get<std::int64_t>(), now_ms - 60000);
  EXPECT_EQ(
      challenge["requestId"],
      ordered_json::parse(std::string(R"({"kind":"present","value":")") + kValidRequestId + "\"}"));
  // The header's text "30" arrives as the number 30, marked as seconds.
  EXPECT_EQ(challenge["retryAfter"], ordered_json::parse(R"({"kind":"seconds","seconds":30})"));
}

// How the approval check ended, for each kind of refusal after a response.
TEST_F(AuthorizationDiagnostics, ApprovalOutcomeOfEachRefusal) {
  // One server answer and what must follow from it: the approval outcome, the caller's error text
  // and, where the body could not be parsed, the kind in the read record.
  struct Case {
    int status;
    std::string body;
    const char* approval;
    const char* error;
    const char* read_kind;  // nullptr: no read record
  };
  // Valid JSON that does not approve gives "not authorized", be the member false, missing or of
  // the wrong type: the string "true" is no approval. Unreadable bodies give "invalid response"
  // instead. A body that stops early, even an empty one, is "eof", while "tru}" is "syntax". The
  // 200 nested arrays are well-formed, and the plain array [true] is read without trouble, so it
  // is their depth that makes them "data".
  const Case cases[] = {
      {500, R"({"approved":true})", "not_checked", kNotAuthorized, nullptr},
      {200, R"({"approved":false})", "approved_false", kNotAuthorized, nullptr},
      {200, R"({})", "missing", kNotAuthorized, nullptr},
      {200, R"([true])", "missing", kNotAuthorized, nullptr},
      {200, R"({"approved":"true"})", "invalid_type", kNotAuthorized, nullptr},
      {200, "", "json_error", kInvalidResponse, "json_reader_eof"},
      {200, R"({"approved":true)", "json_error", kInvalidResponse, "json_reader_eof"},
      {200, R"({"approved":tru})", "json_error", kInvalidResponse, "json_reader_syntax"},
      {200, std::string(200, '[') + std::string(200, ']'), "json_error", kInvalidResponse,
       "json_reader_data"},
  };
  for (const Case& c : cases) {
    // The handler refers to `c`, which outlives the server within one pass. Each case has a server
    // of its own, so the page address must be set again with the new port.
    LoopbackHttpServer server([&](const ReceivedRequest&) {
      return ScriptedResponse{.status = c.status, .body = c.body};
    });
    show_localhost(server.port());
    auto result = harness_.authorize(kId, command_message(), harness_.diagnostics());
    EXPECT_EQ(result.error(), c.error) << c.body;
    const auto records = harness_.records();
    std::vector<std::string> expected = {"onAuthorizationResponseDiagnostic",
                                         "onAuthorizationMitigationDiagnostic"};
    // The read record comes last and only for bodies that failed to parse; a status of 500 or a
    // readable refusal sends two records.
    if (c.read_kind)
      expected.push_back("onAuthorizationResponseReadDiagnostic");
    ASSERT_EQ(keys_of(records), expected) << c.body;
    EXPECT_EQ(records[0].second["httpStatus"], c.status);
    EXPECT_EQ(records[0].second["approval"], c.approval) << c.body;
    // These servers send no request id header, so the shape is "absent" and the id is null.
    EXPECT_EQ(records[0].second["requestIdShape"], "absent");
    EXPECT_EQ(records[0].second["requestId"], nullptr);
    EXPECT_EQ(records[1].second["mitigation"], "absent");
    if (c.read_kind) {
      EXPECT_EQ(records[2].second,
                ordered_json::parse(std::string(R"({"version":1,"kind":")") + c.read_kind +
                                    R"(","sourceDepth":1,)"
                                    R"("sourceChainTruncated":false})"))
          << c.body;
    }
  }
}

// A body too slow for the whole-request limit: the read record says
// "timeout", and the timing record's two parts add up to the limit, with
// the connector as it stood when the headers came.
TEST_F(AuthorizationDiagnostics, SlowBodyHitsTheLimitAndTheTimingAddsUp) {
  // The body has 17 bytes, so its 16 pauses of 100 ms take 1.6 s, far over the 600 ms limit set
  // below. The headers come after 150 ms, well within it, so the limit strikes while the body is
  // being read.
  LoopbackHttpServer server([](const ReceivedRequest&) {
    return ScriptedResponse{.delay_before_headers = 150ms,
                            .status = 200,
                            .body = R"({"approved":true})",
                            .delay_between_body_bytes = 100ms};
  });
  show_localhost(server.port());
  const authorization::AuthorizationProfile quick{8000ms, 600ms};
  auto result = harness_.authorize(
      kId, command_message(), harness_.diagnostics({}, /*timing connector*/ true, true), quick);
  // Headers did arrive, so a timeout now counts as an invalid response and not as an unavailable
  // service.
  EXPECT_EQ(result.error(), kInvalidResponse);
  const auto records = harness_.records();
  ASSERT_EQ(
      keys_of(records),
      (std::vector<std::string>{
          "onAuthorizationResponseDiagnostic", "onAuthorizationMitigationDiagnostic",
          "onAuthorizationResponseReadDiagnostic", "onAuthorizationResponseReadTimingDiagnostic"}));
  EXPECT_EQ(records[0].second["approval"], "json_error");
  EXPECT_EQ(records[2].second["kind"], "timeout");
  const ordered_json& timing = records[3].second;
  const auto headers = timing["headersElapsedMs"].get<std::uint64_t>();
  const auto read = timing["readElapsedMs"].get<std::uint64_t>();
  // The headers take at least 150 ms and the two parts together at least 600 ms; both bounds leave
  // 10 ms of slack. The sum is checked because the read part alone depends on how late the headers
  // came.
  EXPECT_GE(headers, 140u);
  EXPECT_GE(headers + read, 590u);
  EXPECT_LE(headers + read, 60000u);
  EXPECT_EQ(timing["connector"]["phase"], "connected");
  EXPECT_EQ(timing["connector"]["tcpProgress"], "tcp_connected");
}

// The timing record needs its companions: without a header channel, or
// without the read channel, or without the connector flag's observation,
// the record is missing or has no connector.
TEST_F(AuthorizationDiagnostics, TimingRecordOnlyWithItsCompanions) {
  // The 17 body bytes need 1.6 s against a limit of 300 ms, so every case ends in a read timeout
  // and only the chosen channels decide which records appear.
  LoopbackHttpServer server([](const ReceivedRequest&) {
    return ScriptedResponse{
        .status = 200, .body = R"({"approved":true})", .delay_between_body_bytes = 100ms};
  });
  show_localhost(server.port());
  const authorization::AuthorizationProfile quick{8000ms, 300ms};
  struct Case {
    std::vector<std::string_view> channels;
    std::vector<std::string> expected;
  };
  // The first case lacks a header channel and the second the read channel, so neither gets a
  // timing record. The third has both, with the mitigation channel as the header channel, and gets
  // it.
  const Case cases[] = {
      {{"onAuthorizationResponseReadDiagnostic", "onAuthorizationResponseReadTimingDiagnostic"},
       {"onAuthorizationResponseReadDiagnostic"}},
      {{"onAuthorizationMitigationDiagnostic", "onAuthorizationResponseReadTimingDiagnostic"},
       {"onAuthorizationMitigationDiagnostic"}},
      {{"onAuthorizationMitigationDiagnostic", "onAuthorizationResponseReadDiagnostic",
        "onAuthorizationResponseReadTimingDiagnostic"},
       {"onAuthorizationMitigationDiagnostic", "onAuthorizationResponseReadDiagnostic",
        "onAuthorizationResponseReadTimingDiagnostic"}},
  };
  for (const Case& c : cases) {
    auto result = harness_.authorize(kId, command_message(),
                                     harness_.diagnostics(c.channels, true, false), quick);
    EXPECT_EQ(result.error(), kInvalidResponse);
    const auto records = harness_.records();
    // Must stop the test on a mismatch: back() below needs at least one record, and in the third
    // case it has to be the timing record.
    ASSERT_EQ(keys_of(records), c.expected);
    // The flag asks for the connector, but no connector channel was given.
    EXPECT_FALSE(records.back().second.contains("connector"));
  }
}

TEST_F(AuthorizationDiagnostics, ApprovedOperationSendsNothing) {
  // The challenge header comes with an approving answer, to show that the header by itself neither
  // refuses the operation nor causes a record.
  LoopbackHttpServer server([](const ReceivedRequest&) {
    return ScriptedResponse{.status = 200,
                            .headers = {{"x-vercel-mitigated", "challenge"}},
                            .body = R"({"approved":true})"};
  });
  show_localhost(server.port());
  // The empty list opens all channels, so an empty result means that nothing was sent, not that
  // nobody listened.
  auto result = harness_.authorize(kId, command_message(), harness_.diagnostics({}, true, true));
  ASSERT_TRUE(result) << result.error();
  EXPECT_TRUE(harness_.records().empty());
}

}  // namespace
}  // namespace quillon::testing
