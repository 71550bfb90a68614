// Authorization against real HTTP servers on loopback. Tests that change the
// environment (allowed hosts, proxy) restore it; the program runs its tests
// one at a time.

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "authorization/authorized_message.hpp"
#include "authorization_harness.hpp"
#include "loopback_http_server.hpp"
#include "scoped_env.hpp"

namespace quillon::testing {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// The three errors tell how far the exchange got: kUnavailable when no usable status came from the
// server, kNotAuthorized when the status refused or the JSON lacked an approval, kInvalidResponse
// when a success status was followed by a body that could not be read or parsed.
constexpr const char* kNotAuthorized = "Desktop operation was not authorized";
constexpr const char* kUnavailable = "Desktop operation authorization unavailable";
constexpr const char* kInvalidResponse = "Invalid Desktop authorization response";

ScriptedResponse answer(int status, std::string body) {
  return {.status = status, .headers = {{"Content-Type", "application/json"}}, .body = body};
}

// Holds neither authorizationId nor operationChannel, so a test can compare it directly with what
// authorize returns and digest it as it stands.
json command_message() {
  return json{{"type", "command"}, {"command", "ls -la"}, {"cwd", "/tmp"}, {"timeoutMs", 5000}};
}

class Authorization : public ::testing::Test {
 protected:
  // Declared before harness_, so it is constructed first and destroyed last: the harness lives
  // wholly inside the changed environment. A test that needs a host list puts its own ScopedEnv on
  // top.
  testing::ScopedEnv no_allowed_hosts_{"VERDANE_ALLOWED_HOSTS", std::nullopt};
  AuthorizationHarness harness_;
};

TEST_F(Authorization, ApprovedOperationComesBackWithoutTheTransportMembers) {
  LoopbackHttpServer server(
      [](const ReceivedRequest&) { return answer(200, R"({"approved":true})"); });
  // Only the origin of the page URL matters: the request line checked below has neither /chat nor
  // the query.
  harness_.shell.set_url("main", "http://localhost:" + std::to_string(server.port()) + "/chat?x=1");
  json message = command_message();
  message["authorizationId"] = "ignored";
  message["operationChannel"] = "__QUILLON_CHANNEL__:4";
  // Upper-case hex digits are accepted too, and using them shows that the identifier is not
  // lowered on its way out.
  const std::string upper_id(64, 'F');
  auto result = harness_.authorize(upper_id, message);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, command_message());
  EXPECT_EQ(harness_.approvals, 1);

  auto requests = server.requests();
  // An assertion rather than an expectation, because requests[0] would be out of range if nothing
  // had arrived.
  ASSERT_EQ(requests.size(), 1u);
  const ReceivedRequest& request = requests[0];
  EXPECT_EQ(request.request_line, "POST /api/desktop/authorized-operation HTTP/1.1");
  EXPECT_EQ(request.header("content-type"), "application/json");
  // The request must carry nothing that identifies the client or a session; the identifier and the
  // digest in the body are all it presents.
  EXPECT_FALSE(request.has_header("user-agent"));
  EXPECT_FALSE(request.has_header("cookie"));
  EXPECT_FALSE(request.has_header("authorization"));
  // The identifier goes out exactly as received; the digest is of the
  // operation without the two transport members.
  EXPECT_EQ(request.body, "{\"digest\":\"" +
                              authorization::operation_digest(command_message()).value() +
                              "\",\"id\":\"" + upper_id + "\"}");
}

TEST_F(Authorization, SameOperationGivesTheSameDigestWhateverItsSpelling) {
  LoopbackHttpServer server(
      [](const ReceivedRequest&) { return answer(200, R"({"approved":true})"); });
  harness_.shell.set_url("main", "http://localhost:" + std::to_string(server.port()) + "/");
  // The second text differs from the first in spacing and member order, at the top level and
  // inside env; the third adds both transport members. The identifier is the same each time, so
  // equal bodies mean equal digests.
  for (
      const char* text :
      {R"({"type":"command","command":"ls","env":{"B":"2","A":"1"}})",
       R"({ "env" : { "A" : "1", "B" : "2" }, "command" : "ls", "type" : "command" })",
       R"({"operationChannel":"x","type":"command","authorizationId":"y","command":"ls","env":{"A":"1","B":"2"}})"}) {
    ASSERT_TRUE(harness_.authorize(kId, json::parse(text)));
  }
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].body, requests[1].body);
  EXPECT_EQ(requests[0].body, requests[2].body);
}

TEST_F(Authorization, BadIdentifiersAndMessagesFailBeforeAnyTraffic) {
  LoopbackHttpServer server(
      [](const ReceivedRequest&) { return answer(200, R"({"approved":true})"); });
  harness_.shell.set_url("main", "http://localhost:" + std::to_string(server.port()) + "/");
  struct Case {
    std::string id;
    json message;
    const char* error;
  };
  // The identifier must be exactly 64 hex digits: 63 and 65 fail on length, while the "g" and the
  // lone byte 0xC3 make 64 bytes and fail on content. The fifth case has both a short identifier
  // and a message that is not an object, and its error shows that the identifier is checked first.
  const Case cases[] = {
      {std::string(63, 'a'), command_message(), "Invalid Desktop operation authorization"},
      {std::string(65, 'a'), command_message(), "Invalid Desktop operation authorization"},
      {std::string(63, 'a') + "g", command_message(), "Invalid Desktop operation authorization"},
      {std::string(63, 'a') + "\xc3", command_message(), "Invalid Desktop operation authorization"},
      {std::string(63, 'a'), json::array(), "Invalid Desktop operation authorization"},
      {kId, json::array({1, 2}), "Invalid Desktop operation"},
      {kId, json("command"), "Invalid Desktop operation"},
      {kId, json(nullptr), "Invalid Desktop operation"},
  };
  for (const Case& c : cases) {
    auto result = harness_.authorize(c.id, c.message);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.error) << c.id;
  }
  // Counts connections, not requests, so even a connection opened and then dropped would fail the
  // test.
  EXPECT_EQ(server.connections(), 0);
}

TEST_F(Authorization, OnlyAnApprovedTrueApproves) {
  struct Case {
    int status;
    std::string body;
    const char* error;
  };
  // With status 200, any well-formed JSON other than an object whose approved is the boolean true
  // is a refusal; strings, numbers and containers are not converted. The ninth body lacks its
  // closing brace, so it is a parse error rather than a refusal, as are the empty bodies,
  // including that of the 204. A 500 or 403 refuses even though its body says approved.
  const Case cases[] = {
      {200, R"({"approved":"true"})", kNotAuthorized},
      {200, R"({"approved":1})", kNotAuthorized},
      {200, R"({"approved":false})", kNotAuthorized},
      {200, R"({"approved":[true]})", kNotAuthorized},
      {200, R"({"approved":{}})", kNotAuthorized},
      {200, R"({})", kNotAuthorized},
      {200, R"([])", kNotAuthorized},
      {200, R"(true)", kNotAuthorized},
      {200, R"({"approved":true)", kInvalidResponse},
      {200, "", kInvalidResponse},
      {204, "", kInvalidResponse},
      {500, R"({"approved":true})", kNotAuthorized},
      {403, R"({"approved":true})", kNotAuthorized},
  };
  for (const Case& c : cases) {
    // The handler captures the case by reference, which holds because the server is destroyed at
    // the end of the same iteration. Each server has its own port, so the page URL is set again
    // every time.
    LoopbackHttpServer server([&](const ReceivedRequest&) { return answer(c.status, c.body); });
    harness_.shell.set_url("main", "http://localhost:" + std::to_string(server.port()) + "/");
    auto result = harness_.authorize(kId, command_message());
    ASSERT_FALSE(result) << c.status << " " << c.body;
    EXPECT_EQ(result.error(), c.error) << c.status << " " << c.body;
  }
  // The harness lives across all the cases, so one wrongly counted approval in any of them shows
  // here.
  EXPECT_EQ(harness_.approvals, 0);
}

TEST_F(Authorization, RefusedStatusIsReportedWithoutReadingTheBody) {
  LoopbackHttpServer server([](const ReceivedRequest&) {
    ScriptedResponse response = answer(403, R"({"approved":true})");
    // The status line and headers go out but the body is withheld, so a client that read the body
    // before judging the status would be stuck waiting.
    response.hold_body = true;
    return response;
  });
  harness_.shell.set_url("main", "http://localhost:" + std::to_string(server.port()) + "/");
  auto result = harness_.authorize(kId, command_message());
  // The answer came while the server still held the body back.
  EXPECT_FALSE(server.body_sent());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), kNotAuthorized);
}

TEST_F(Authorization, RedirectsAreFollowed) {
  LoopbackHttpServer server([](const ReceivedRequest& request) {
    // The space after the path is part of the prefix, so a longer path would not match. The
    // redirected request falls through to the approval below instead of looping.
    if (request.request_line.starts_with("POST /api/desktop/authorized-operation ")) {
      // Status 307 obliges the client to repeat the same method and body; after a 301 or 302 a
      // client may turn the POST into a GET, and the digest would be lost.
      return ScriptedResponse{.status = 307, .headers = {{"Location", "/moved"}}};
    }
    return answer(200, R"({"approved":true})");
  });
  harness_.shell.set_url("main", "http://localhost:" + std::to_string(server.port()) + "/");
  EXPECT_TRUE(harness_.authorize(kId, command_message()));
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].request_line, "POST /moved HTTP/1.1");
  EXPECT_EQ(requests[1].body, requests[0].body);
}

TEST_F(Authorization, TransportFailuresBeforeAStatus) {
  // The first value limits connecting, the second the whole exchange. Both are short so that the
  // slow server below is given up after about half a second.
  const authorization::AuthorizationProfile quick{std::chrono::milliseconds(500), 500ms};
  {
    LoopbackHttpServer server(
        [](const ReceivedRequest&) { return ScriptedResponse{.close_without_response = true}; });
    harness_.shell.set_url("main", "http://localhost:" + std::to_string(server.port()) + "/");
    EXPECT_EQ(harness_.authorize(kId, command_message()).error(), kUnavailable);
  }
  {
    // The connection succeeds here, but the headers are due after 2 s and the total limit is 500
    // ms, so the time runs out before a status is known.
    LoopbackHttpServer server([](const ReceivedRequest&) {
      ScriptedResponse response = answer(200, R"({"approved":true})");
      response.delay_before_headers = 2s;
      return response;
    });
    harness_.shell.set_url("main", "http://localhost:" + std::to_string(server.port()) + "/");
    EXPECT_EQ(harness_.authorize(kId, command_message(), std::nullopt, quick).error(),
              kUnavailable);
  }
  {
    // Nothing listens on a port that was just released.
    std::uint16_t closed_port = 0;
    {
      LoopbackHttpServer probe([](const ReceivedRequest&) { return ScriptedResponse{}; });
      closed_port = probe.port();
    }
    harness_.shell.set_url("main", "http://localhost:" + std::to_string(closed_port) + "/");
    EXPECT_EQ(harness_.authorize(kId, command_message()).error(), kUnavailable);
  }
  {
    // The name is put on the list so that the origin check passes and the failure comes from the
    // request itself; names under .invalid are reserved and never resolve.
    testing::ScopedEnv hosts("VERDANE_ALLOWED_HOSTS", "desktop-test.invalid");
    harness_.shell.set_url("main", "https://desktop-test.invalid/");
    EXPECT_EQ(harness_.authorize(kId, command_message()).error(), kUnavailable);
  }
}

TEST_F(Authorization, TimeLimitWhileReadingTheBodyIsAnInvalidResponse) {
  LoopbackHttpServer server([](const ReceivedRequest&) {
    ScriptedResponse response = answer(200, R"({"approved":true})");
    // The body is 17 bytes, so sending it takes about 1.6 s against a limit of 500 ms. The status
    // 200 has arrived by then, which is why the error is not the unavailable one.
    response.delay_between_body_bytes = 100ms;
    return response;
  });
  harness_.shell.set_url("main", "http://localhost:" + std::to_string(server.port()) + "/");
  const authorization::AuthorizationProfile quick{std::nullopt, 500ms};
  EXPECT_EQ(harness_.authorize(kId, command_message(), std::nullopt, quick).error(),
            kInvalidResponse);
}

TEST_F(Authorization, PageOriginDecidesWhereTheRequestGoes) {
  struct Case {
    std::optional<std::string> allowed_hosts;
    std::optional<std::string> url;
    const char* error;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, "Desktop origin is unavailable"},
      {std::nullopt, "http://127.0.0.1:3000/",
       "Desktop origin is not allowed for native authorization"},
      {std::nullopt, "app://localhost/index.html",
       "Desktop origin is not allowed for native authorization"},
      {std::nullopt, "http://quillon.app/",
       "Desktop origin is not allowed for native authorization"},
      {" desktop-test.invalid , localhost ", "http://desktop-test.invalid/",
       "Desktop origin is not allowed for native authorization"},
      {" desktop-test.invalid , localhost ", "https://quillon.app/",
       "Desktop origin is not allowed for native authorization"},
  };
  for (const Case& c : cases) {
    // Lives for one iteration, so each case starts from the unset variable that the fixture
    // provides.
    testing::ScopedEnv hosts("VERDANE_ALLOWED_HOSTS", c.allowed_hosts);
    harness_.shell.set_url("main", c.url);
    EXPECT_EQ(harness_.authorize(kId, command_message()).error(), c.error) << c.url.value_or("-");
  }
  // The test host and localhost are allowed by the padded list.
  LoopbackHttpServer server(
      [](const ReceivedRequest&) { return answer(200, R"({"approved":true})"); });
  testing::ScopedEnv hosts("VERDANE_ALLOWED_HOSTS", " desktop-test.invalid , localhost ");
  harness_.shell.set_url("main", "http://localhost:" + std::to_string(server.port()) + "/x");
  EXPECT_TRUE(harness_.authorize(kId, command_message()));
}

// A proxy named in the environment carries the request.
TEST_F(Authorization, ProxyFromTheEnvironmentIsUsed) {
  // The proxy refuses the tunnel, so the 403 is its own answer and not the server's. That is why
  // the result below is unavailable rather than not authorized.
  LoopbackHttpServer proxy([](const ReceivedRequest&) { return ScriptedResponse{.status = 403}; });
  testing::ScopedEnv hosts("VERDANE_ALLOWED_HOSTS", "desktop-test.invalid");
  testing::ScopedEnv https_proxy("https_proxy", "http://127.0.0.1:" + std::to_string(proxy.port()));
  // An exception list inherited from the machine could make the client bypass the proxy, so both
  // spellings are cleared.
  testing::ScopedEnv no_proxy("no_proxy", std::nullopt);
  testing::ScopedEnv no_proxy_upper("NO_PROXY", std::nullopt);
  harness_.shell.set_url("main", "https://desktop-test.invalid/");
  EXPECT_EQ(harness_.authorize(kId, command_message()).error(), kUnavailable);
  auto requests = proxy.requests();
  ASSERT_EQ(requests.size(), 1u);
  // The host goes to the proxy by name, so the test works although that name cannot be resolved.
  EXPECT_EQ(requests[0].request_line, "CONNECT desktop-test.invalid:443 HTTP/1.1");
}

// A TLS server whose certificate nobody vouches for is refused.
TEST_F(Authorization, UntrustedCertificateIsRefused) {
  // The process id keeps the folders of concurrent test programs apart.
  const auto folder =
      std::filesystem::temp_directory_path() / ("quillon-tls-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  const std::string key = (folder / "key.pem").string();
  const std::string cert = (folder / "cert.pem").string();
  // The certificate names localhost and is valid for a day, so neither the host name nor the dates
  // explain a refusal: what remains is that it is self-signed.
  const std::string make_cert =
      "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=localhost "
      "-addext subjectAltName=DNS:localhost -keyout " +
      key + " -out " + cert + " >/dev/null 2>&1";
  ASSERT_EQ(std::system(make_cert.c_str()), 0);
  std::uint16_t port = 0;
  {
    // Borrows a free port number; the probe must be gone before openssl can listen on it.
    LoopbackHttpServer probe([](const ReceivedRequest&) { return ScriptedResponse{}; });
    port = probe.port();
  }
  pid_t server = ::fork();
  if (server == 0) {
    ::execlp("openssl", "openssl", "s_server", "-quiet", "-www", "-accept",
             std::to_string(port).c_str(), "-cert", cert.c_str(), "-key", key.c_str(), nullptr);
    ::_exit(127);
  }
  // Wait until it listens.
  for (int attempt = 0; attempt < 100; ++attempt) {
    // A socket is made anew for each attempt, and with 50 ms between attempts the wait lasts about
    // 5 s at most.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool up = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    ::close(fd);
    if (up)
      break;
    std::this_thread::sleep_for(50ms);
  }
  harness_.shell.set_url("main", "https://localhost:" + std::to_string(port) + "/");
  // The handshake fails before any HTTP is exchanged, so this counts as a transport failure.
  EXPECT_EQ(harness_.authorize(kId, command_message()).error(), kUnavailable);
  ::kill(server, SIGTERM);
  ::waitpid(server, nullptr, 0);
  // Comes after waitpid, when the server can no longer be using the key and certificate.
  std::filesystem::remove_all(folder);
}

// The real limits: a server that answers after 9 seconds is too slow for
// file and terminal operations (8 s) but not for streamed commands (10 s).
TEST_F(Authorization, RealProfileLimitsAgainstANineSecondServer) {
  LoopbackHttpServer server([](const ReceivedRequest&) {
    ScriptedResponse response = answer(200, R"({"approved":true})");
    response.delay_before_headers = 9s;
    return response;
  });
  harness_.shell.set_url("main", "http://localhost:" + std::to_string(server.port()) + "/");
  // Without diagnostics the 8 s limit applies; passing a bundle, even a default one, gets the 10 s
  // limit. The test therefore takes about 17 s: 8 until the first call gives up and 9 until the
  // second is answered.
  EXPECT_EQ(harness_.authorize(kId, command_message()).error(), kUnavailable);
  EXPECT_TRUE(
      harness_.authorize(kId, command_message(), authorization::AuthorizationDiagnostics{}));
}

TEST(AuthorizationProfiles, LimitsOfTheTwoProfiles) {
  // With no separate connect limit, only the total bounds a slow connection in this profile.
  EXPECT_FALSE(authorization::kStandardProfile.connect_timeout);
  EXPECT_EQ(authorization::kStandardProfile.total_timeout, 8s);
  EXPECT_EQ(authorization::kStreamProfile.connect_timeout, 8s);
  EXPECT_EQ(authorization::kStreamProfile.total_timeout, 10s);
}

}  // namespace
}  // namespace quillon::testing
