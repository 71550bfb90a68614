/*
 * Sends sign-in links to handle_deep_link and checks its two visible effects: the navigations of a
 * headless shell and the captured log lines. A link gets through only with a well-formed token and
 * a state that was prepared earlier in the shared PendingDesktopAuthStates store. That state is
 * used up on the way, so each successful link needs a fresh prepare call. The remaining tests
 * cover hiding tokens in links that are displayed and the form encoding of query values.
 */
#include "signin/deep_link.hpp"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bridge/managed_state.hpp"
#include "bridge/runtime.hpp"
#include "config/deployment.hpp"
#include "core/logging.hpp"
#include "log_capture.hpp"
#include "shell/headless_shell.hpp"
#include "signin/desktop_auth_states.hpp"

namespace quillon {
namespace {

// 64 hex digits, the shape that passes the token format check; the short "abc" used further down
// does not.
const std::string kToken = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

class DeepLink : public ::testing::Test {
 protected:
  // Setting a URL gives the shell its main window; a HeadlessShell without one serves below as an
  // application with no window. The handler finds the state store through state_, while the tests
  // prepare and consume states through states_, so both must reach the same object.
  void SetUp() override {
    shell_.set_url("main", "http://localhost:3000/chat");
    state_.manage(states_);
  }

  // The navigations the handler asked for.
  std::vector<std::string> navigations() const {
    std::vector<std::string> urls;
    // Checks the window label on the way, so a navigation sent to another window fails the test
    // that asked for the list.
    for (const auto& [label, url] : shell_.navigations()) {
      EXPECT_EQ(label, "main");
      urls.push_back(url);
    }
    return urls;
  }

  testing::LogCapture log_{log::kApp};
  HeadlessShell shell_;
  ManagedState state_;
  Runtime runtime_{1, 1};
  // Members are initialised in the order of declaration, so app_ must stay below the shell, state
  // and runtime it is built from.
  AppContext app_{shell_, state_, runtime_};
  std::shared_ptr<PendingDesktopAuthStates> states_ = std::make_shared<PendingDesktopAuthStates>();
};

TEST_F(DeepLink, APreparedStateSendsTheWindowToTheCallbackPage) {
  const std::string state = states_->prepare();
  handle_deep_link(app_, "quillon://auth?token=" + kToken + "&desktop_state=" + state +
                             "&origin=http%3A%2F%2Flocalhost%3A3000");
  EXPECT_EQ(navigations(),
            std::vector<std::string>{"http://localhost:3000/desktop-callback?token=" + kToken +
                                     "&desktop_state=" + state});
  EXPECT_EQ(log_.lines(), std::vector<std::string>{"info: Navigating to desktop callback"});

  // The same link again: its state is used up.
  handle_deep_link(app_, "quillon://auth?token=" + kToken + "&desktop_state=" + state);
  // Still the one navigation from the first link, so the repeated link opened nothing.
  EXPECT_EQ(navigations().size(), 1u);
  EXPECT_EQ(log_.lines().back(), "error: Auth deep link missing valid desktop auth state");
}

// Every form of the target, a token in upper case passed on as it is, the
// first of repeated keys, and an origin outside the allowed list replaced by
// the production origin with a warning.
TEST_F(DeepLink, TargetFormsTokenCaseAndOriginFallback) {
  const std::string upper_token =
      "ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789";
  for (const std::string prefix :
       {"quillon://auth?", "quillon:/auth?", "quillon:auth?", "QUILLON://auth?"}) {
    // Prepared anew in each round, because the link of the previous round used up its own state.
    const std::string state = states_->prepare();
    handle_deep_link(app_, prefix + "token=" + upper_token + "&token=" + kToken +
                               "&desktop_state=" + state + "&origin=https%3A%2F%2Fevil.example");
    ASSERT_FALSE(navigations().empty()) << prefix;
    EXPECT_EQ(navigations().back(), std::string(config::kProductionOrigin) +
                                        "/desktop-callback?token=" + upper_token +
                                        "&desktop_state=" + state)
        << prefix;
  }
  const auto lines = log_.lines();
  // The log also holds the other lines of the four rounds, so the warnings are counted: one for
  // each of the four prefixes.
  EXPECT_EQ(std::count(lines.begin(), lines.end(),
                       "warning: Deep link has missing or invalid origin, using production"),
            4);
}

// What the handler refuses, each with its own log line and no navigation;
// what it ignores, without any log line.
TEST_F(DeepLink, RefusalsAndIgnoredLinks) {
  const std::string state = states_->prepare();
  struct Case {
    std::string url;
    std::vector<std::string> lines;
  };
  // All rows share one prepared state. The row with token "abc" carries that valid state and must
  // still leave it pending, so the token format has to be checked before the state is consumed.
  // The same holds for the row without a token and for the links that are ignored.
  const Case cases[] = {
      {"quillon://auth?error=access_denied", {"error: Auth deep link received with an error"}},
      {"quillon://auth?desktop_state=" + state,
       {"warning: Auth deep link received without token: quillon://auth?desktop_state=" + state}},
      {"quillon://auth?token=abc&desktop_state=" + state,
       {"error: Invalid token format in deep link"}},
      {"quillon://auth?token=" + kToken,
       {"error: Auth deep link missing valid desktop auth state"}},
      {"quillon://auth?token=" + kToken + "&desktop_state=" + std::string(64, 'f'),
       {"error: Auth deep link missing valid desktop auth state"}},
      {"quillon://other?token=" + kToken + "&desktop_state=" + state, {}},
      {"https://auth?token=" + kToken + "&desktop_state=" + state, {}},
      {"not a url", {}},
  };
  for (const Case& c : cases) {
    // A capture of its own for each row, so its lines are compared without those of earlier rows.
    testing::LogCapture capture(log::kApp);
    handle_deep_link(app_, c.url);
    EXPECT_EQ(capture.lines(), c.lines) << c.url;
  }
  EXPECT_TRUE(navigations().empty());
  // None of them used the prepared state.
  EXPECT_TRUE(states_->consume(state));
}

TEST_F(DeepLink, WithoutTheStoreOrTheWindowNothingIsOpened) {
  {
    // A state manager with nothing registered, so the lookup of the store fails. Two errors follow
    // in order: the store is unavailable, and therefore the state cannot be valid.
    ManagedState empty;
    AppContext without_store{shell_, empty, runtime_};
    handle_deep_link(without_store, "quillon://auth?token=" + kToken + "&desktop_state=" + kToken);
    EXPECT_EQ(log_.lines(),
              (std::vector<std::string>{"error: Desktop auth state store is unavailable",
                                        "error: Auth deep link missing valid desktop auth state"}));
  }
  // Here the store is present but the window is not. The handler stays silent, and the state is
  // consumed before the missing window matters.
  HeadlessShell windowless;
  AppContext without_window{windowless, state_, runtime_};
  const std::string state = states_->prepare();
  testing::LogCapture capture(log::kApp);
  handle_deep_link(without_window, "quillon://auth?token=" + kToken + "&desktop_state=" + state);
  EXPECT_TRUE(capture.lines().empty());
  EXPECT_FALSE(states_->consume(state)) << "the state was used up all the same";
}

// Deep links are logged and shown to the page; the token that signs the
// user in never is, however its name is spelled in the query.
TEST(RedactDeepLink, HidesEveryTokenValueAndKeepsTheRest) {
  struct Case {
    const char* url;
    const char* shown;
  };
  // Keys are compared after percent-decoding, so tok%65n counts as token because %65 is "e", yet
  // the key is shown as it was written. A key without "=" has no value to hide, while "token="
  // gets the marker even with an empty value. Empty pairs, a trailing "&" and the fragment are
  // kept, and links of another scheme are left unchanged.
  const Case cases[] = {
      {"quillon://auth?token=abc&desktop_state=s",
       "quillon://auth?token=[redacted]&desktop_state=s"},
      {"QUILLON:auth?desktop_state=s&token=abc#frag",
       "QUILLON:auth?desktop_state=s&token=[redacted]#frag"},
      {"quillon://auth?tok%65n=abc&token=def",
       "quillon://auth?tok%65n=[redacted]&token=[redacted]"},
      {"quillon://auth?token", "quillon://auth?token"},
      {"quillon://auth?token=", "quillon://auth?token=[redacted]"},
      {"quillon://auth?a=1&&token=x&", "quillon://auth?a=1&&token=[redacted]&"},
      {"quillon://auth/callback?code=abc&state=1", "quillon://auth/callback?code=abc&state=1"},
      {"quillon://open/chat/7", "quillon://open/chat/7"},
      {"https://example.com/?token=abc", "https://example.com/?token=abc"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(redact_deep_link(c.url), c.shown) << c.url;
}

TEST(FormEncode, KeepsUnreservedAndEncodesTheRest) {
  EXPECT_EQ(form_encode("aZ09*-._"), "aZ09*-._");
  // A space becomes "+", and é is encoded byte by byte from its UTF-8 form, C3 A9, giving %C3%A9.
  EXPECT_EQ(form_encode("a b&c=d/é"), "a+b%26c%3Dd%2F%C3%A9");
}

}  // namespace
}  // namespace quillon
