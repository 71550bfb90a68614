// These tests change VERDANE_ALLOWED_HOSTS with setenv and unsetenv; the test
// program runs them on its one thread, so nothing reads the environment at
// the same time.

#include "authorization/desktop_origin.hpp"

#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "authorization/allowed_hosts.hpp"
#include "authorization/production_host.hpp"

namespace quillon::authorization {
namespace {

// Sets or removes the variable for one test and restores what was there.
class AllowedHostsVariable {
 public:
  // getenv gives null for an absent variable, which leaves saved_ empty. The text is copied
  // because a later setenv or unsetenv may invalidate the pointer.
  AllowedHostsVariable() {
    if (const char* value = std::getenv(kAllowedHostsVariable)) {
      saved_ = value;
    }
  }
  // Runs also when an ASSERT leaves the test early, so one test's value can't reach the next.
  ~AllowedHostsVariable() {
    if (saved_) {
      ::setenv(kAllowedHostsVariable, saved_->c_str(), 1);
    } else {
      ::unsetenv(kAllowedHostsVariable);
    }
  }
  // A copy would restore the variable a second time, at the end of its own lifetime.
  AllowedHostsVariable(const AllowedHostsVariable&) = delete;
  AllowedHostsVariable& operator=(const AllowedHostsVariable&) = delete;

  void set(const std::string& value) { ::setenv(kAllowedHostsVariable, value.c_str(), 1); }
  void unset() { ::unsetenv(kAllowedHostsVariable); }

 private:
  // Empty means the variable was absent, which differs from present with an empty value: of the
  // two, only absence gives the default list.
  std::optional<std::string> saved_;
};

// Copies the name into a std::string so the cases can build origins with +.
std::string production_name() {
  return std::string(production_host().name);
}

// The scheme rule depends on the host: the production name needs https, while localhost takes http
// or https. A valid port makes no difference, but 99999 is above 65535 and spoils the origin.
// Hosts must match whole, so extra labels before or after an allowed name are refused, and
// loopback addresses don't count as localhost.
TEST(DesktopOrigin, WithoutTheVariableAllowsTheProductionHostAndLocalhost) {
  AllowedHostsVariable variable;
  variable.unset();
  const struct {
    std::string origin;
    bool allowed;
  } cases[] = {
      {"https://" + production_name(), true},
      {"https://" + production_name() + ":8443", true},
      {"http://" + production_name(), false},
      {"https://localhost", true},
      {"http://localhost:5173", true},
      {"http://localhost", true},
      {"HTTP://LOCALHOST:3000", true},
      {"http://127.0.0.1:5173", false},
      {"https://127.0.0.1", false},
      {"http://[::1]:5173", false},
      {"https://sub." + production_name(), false},
      {"https://" + production_name() + ".evil.example", false},
      {"https://localhost.evil.example", false},
      {"ws://localhost:3000", false},
      {"wss://" + production_name(), false},
      {"file://localhost/index.html", false},
      {"app://localhost", false},
      {"null", false},
      {"", false},
      {"localhost", false},
      {"https://", false},
      {"https://localhost:99999", false},
      {"not a url at all", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_allowed_desktop_origin(c.origin), c.allowed) << c.origin;
  }
}

TEST(DesktopOrigin, TheVariableReplacesTheDefaults) {
  AllowedHostsVariable variable;
  // The blanks around both names are trimmed. The production host isn't listed, so it is refused
  // here, and test.example still needs https.
  variable.set(" test.example , localhost ");
  const struct {
    std::string origin;
    bool allowed;
  } cases[] = {
      {"https://test.example", true},   {"https://test.example:4443", true},
      {"http://test.example", false},   {"http://localhost:3000", true},
      {"https://localhost", true},      {"https://" + production_name(), false},
      {"https://other.example", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_allowed_desktop_origin(c.origin), c.allowed) << c.origin;
  }
}

// A change of the variable must show in the very next answer, so the parsed list can't be cached
// between calls.
TEST(DesktopOrigin, ReadsTheVariableAtEveryCall) {
  AllowedHostsVariable variable;
  variable.set("first.example");
  EXPECT_TRUE(is_allowed_desktop_origin("https://first.example"));
  variable.set("second.example");
  EXPECT_FALSE(is_allowed_desktop_origin("https://first.example"));
  EXPECT_TRUE(is_allowed_desktop_origin("https://second.example"));
  variable.unset();
  EXPECT_TRUE(is_allowed_desktop_origin("https://" + production_name()));
}

TEST(DesktopOrigin, EmptyPiecesNeverMatchAnything) {
  AllowedHostsVariable variable;
  // The last value is an ideographic space, which trims to an empty piece. The variable is set in
  // each round, so the defaults don't apply and localhost and the production host are refused too.
  for (const char* value : {"", ",", " , ", "a.example,,b.example", "\xe3\x80\x80"}) {
    variable.set(value);
    EXPECT_FALSE(is_allowed_desktop_origin("https://")) << value;
    EXPECT_FALSE(is_allowed_desktop_origin("https://:443")) << value;
    EXPECT_FALSE(is_allowed_desktop_origin("file:///tmp")) << value;
    EXPECT_FALSE(is_allowed_desktop_origin("http://localhost")) << value;
    EXPECT_FALSE(is_allowed_desktop_origin("https://" + production_name())) << value;
  }
  // An empty piece in the middle doesn't hide the entries after it.
  variable.set("a.example,,b.example");
  EXPECT_TRUE(is_allowed_desktop_origin("https://b.example"));
}

TEST(AllowedHostList, SplitsTrimsAndFallsBackOnUnusableValues) {
  using Hosts = std::vector<std::string>;
  const Hosts defaults{production_name(), "localhost"};
  EXPECT_EQ(allowed_host_list(nullptr), defaults);
  // Not valid UTF-8: the variable is ignored as if absent.
  EXPECT_EQ(allowed_host_list("test.example,\xff"), defaults);
  EXPECT_EQ(allowed_host_list(" test.example , localhost "), (Hosts{"test.example", "localhost"}));
  // Set but empty gives one empty entry, not the defaults.
  EXPECT_EQ(allowed_host_list(""), (Hosts{""}));
  // Empty pieces stay in the list, including the one after the last comma: three commas give four
  // entries.
  EXPECT_EQ(allowed_host_list("a,,b,"), (Hosts{"a", "", "b", ""}));
  // Unicode white space (no-break space, ideographic space, line separator)
  // is trimmed like ASCII blanks; inner blanks stay.
  EXPECT_EQ(allowed_host_list("\xc2\xa0"
                              "a.example\xe3\x80\x80,\xe2\x80\xa8"
                              "b example\t"),
            (Hosts{"a.example", "b example"}));
  // Entries are compared as written: upper case never matches a URL host.
  EXPECT_EQ(allowed_host_list("Test.Example"), (Hosts{"Test.Example"}));
}

TEST(DesktopOrigin, UpperCaseEntriesNeverMatch) {
  AllowedHostsVariable variable;
  variable.set("Test.Example");
  // URL parsing lower-cases the host to test.example, so even an origin spelt exactly like the
  // entry differs from it.
  EXPECT_FALSE(is_allowed_desktop_origin("https://Test.Example"));
  EXPECT_FALSE(is_allowed_desktop_origin("https://test.example"));
}

}  // namespace
}  // namespace quillon::authorization
