// Some of these tests change VERDANE_ALLOWED_HOSTS with setenv and unsetenv;
// the test program runs them on its one thread, so nothing reads the
// environment at the same time.

#include "authorization/origins.hpp"

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/deployment.hpp"
#include "core/utf8.hpp"

namespace quillon::authorization {
namespace {

// Sets or removes the variable for one test and restores what was there.
class AllowedHostsVariable {
 public:
  AllowedHostsVariable() {
    if (const char* value = std::getenv(kAllowedHostsVariable)) {
      saved_ = value;
    }
  }
  ~AllowedHostsVariable() {
    if (saved_) {
      ::setenv(kAllowedHostsVariable, saved_->c_str(), 1);
    } else {
      ::unsetenv(kAllowedHostsVariable);
    }
  }
  AllowedHostsVariable(const AllowedHostsVariable&) = delete;
  AllowedHostsVariable& operator=(const AllowedHostsVariable&) = delete;

  void set(const std::string& value) { ::setenv(kAllowedHostsVariable, value.c_str(), 1); }
  void unset() { ::unsetenv(kAllowedHostsVariable); }

 private:
  std::optional<std::string> saved_;
};

std::string production_name() {
  return std::string(production_host().name);
}

TEST(UrlOrigin, SerialisesAsTheUrlStandardDoes) {
  const struct {
    const char* url;
    const char* origin;
  } cases[] = {
      {"https://quillon.app/chat/42?x=1#top", "https://quillon.app"},
      {"https://quillon.app:443/", "https://quillon.app"},
      {"https://localhost:8443/app", "https://localhost:8443"},
      {"http://localhost:80/", "http://localhost"},
      {"http://localhost:3000/", "http://localhost:3000"},
      {"http://localhost:03000/", "http://localhost:3000"},
      {"http://localhost:/", "http://localhost"},
      {"HTTPS://Quillon.APP/Path", "https://quillon.app"},
      {"https://user:secret@quillon.app/", "https://quillon.app"},
      {"http://127.0.0.1:5173/", "http://127.0.0.1:5173"},
      {"http://[::1]:8080/", "http://[::1]:8080"},
      {"wss://quillon.app:443/socket", "wss://quillon.app"},
      {"ws://quillon.app:443/socket", "ws://quillon.app:443"},
      {"ftp://files.example:21/", "ftp://files.example"},
      // Opaque origins: other schemes, and special URLs without a host.
      {"app://localhost/index.html", "null"},
      {"file:///home/user/index.html", "null"},
      {"about:blank", "null"},
      {"data:text/html,hi", "null"},
      {"blob:https://quillon.app/0b4c", "null"},
      {"https:///path", "null"},
      // Not absolute URLs at all.
      {"", "null"},
      {"/relative/path", "null"},
      {"quillon.app", "null"},
      {"https://quillon.app:65536/", "null"},
      {"https://quil lon.app/", "null"},
      {"https://quillon.app|x/", "null"},
      {"http://local%68ost:3000/", "null"},
      {"http://[::1/", "null"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(serialize_origin(std::string_view(c.url)), c.origin) << c.url;
  }
}

// Page URLs as the web view reports them: the path, query and fragment may
// hold characters a strict URL parser refuses, and a hash-routed page has a
// fragment; none of it changes the origin, on the approval path or in the
// call scope.
TEST(UrlOrigin, PageUrlsWithAnyPathQueryOrFragmentKeepTheirOrigin) {
  const struct {
    const char* url;
    const char* origin;
  } cases[] = {
      {"http://localhost:3000/p#frag", "http://localhost:3000"},
      {"http://localhost:3000/#/chat", "http://localhost:3000"},
      {"http://localhost:3000/#/t/1#2", "http://localhost:3000"},
      {"http://localhost:3000/chat?filter=a|b", "http://localhost:3000"},
      {"http://localhost:3000/a|b.html?x={1}&y=[2]^3#c[d]|e", "http://localhost:3000"},
      {"http://localhost:3000/a b?c d#e f", "http://localhost:3000"},
      {"http://localhost:3000/%7Bx%7D?q=%23#%5B", "http://localhost:3000"},
      {"http://localhost:3000?x#y", "http://localhost:3000"},
      {"http://localhost#frag", "http://localhost"},
      {"http://[::1]:3000/#/x|y", "http://[::1]:3000"},
      {"http://[0:0:0:0:0:0:0:1]/a^b", "http://[0:0:0:0:0:0:0:1]"},
      {"https://quillon.app/#/chat/[42]", "https://quillon.app"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(serialize_origin(std::string_view(c.url)), c.origin) << c.url;
  }
}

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
  for (const char* value : {"", ",", " , ", "a.example,,b.example", "\xe3\x80\x80"}) {
    variable.set(value);
    EXPECT_FALSE(is_allowed_desktop_origin("https://")) << value;
    EXPECT_FALSE(is_allowed_desktop_origin("https://:443")) << value;
    EXPECT_FALSE(is_allowed_desktop_origin("file:///tmp")) << value;
    EXPECT_FALSE(is_allowed_desktop_origin("http://localhost")) << value;
    EXPECT_FALSE(is_allowed_desktop_origin("https://" + production_name())) << value;
  }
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
  EXPECT_EQ(allowed_host_list(""), (Hosts{""}));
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
  EXPECT_FALSE(is_allowed_desktop_origin("https://Test.Example"));
  EXPECT_FALSE(is_allowed_desktop_origin("https://test.example"));
}

// The allowed host list takes a value only when it is strict UTF-8, the same
// rule as everywhere else in the application; any other value leaves the
// defaults in place.
TEST(AllowedHostList, TakesOnlyStrictUtf8Values) {
  const struct {
    std::string bytes;
    bool valid;
  } cases[] = {
      {"", true},
      {"plain ascii", true},
      {"caf\xc3\xa9 \xe4\xb8\xad \xf0\x9f\x9a\x80", true},
      {"\xf4\x8f\xbf\xbf", true},   // U+10FFFF
      {"\xef\xbf\xbf", true},       // U+FFFF
      {"\x80", false},              // stray continuation byte
      {"\xc3", false},              // truncated
      {"\xe4\xb8", false},          // truncated
      {"\xc0\xaf", false},          // overlong "/"
      {"\xe0\x80\xaf", false},      // overlong "/"
      {"\xed\xa0\x80", false},      // surrogate U+D800
      {"\xf4\x90\x80\x80", false},  // above U+10FFFF
      {"\xff", false},
      {"ok\xc3(", false},
  };
  const std::vector<std::string> defaults{production_name(), "localhost"};
  for (const auto& c : cases) {
    EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << c.bytes;
    const std::string value = "a.example," + c.bytes;
    const auto hosts = allowed_host_list(value.c_str());
    if (c.valid) {
      ASSERT_EQ(hosts.size(), 2u) << c.bytes;
      EXPECT_EQ(hosts[0], "a.example");
      EXPECT_EQ(hosts[1], c.bytes);
    } else {
      EXPECT_EQ(hosts, defaults) << c.bytes;
    }
  }
}

TEST(UnicodeWhiteSpace, TrimsEveryUnicodeWhiteSpaceCharacterAtBothEnds) {
  const char* const white_space[] = {"\t",           "\n",           "\v",
                                     "\f",           "\r",           " ",
                                     "\xc2\x85",     "\xc2\xa0",     "\xe1\x9a\x80",
                                     "\xe2\x80\x80", "\xe2\x80\x85", "\xe2\x80\x8a",
                                     "\xe2\x80\xa8", "\xe2\x80\xa9", "\xe2\x80\xaf",
                                     "\xe2\x81\x9f", "\xe3\x80\x80"};
  for (const char* space : white_space) {
    const std::string padded = std::string(space) + "a " + space + "b" + space + space;
    EXPECT_EQ(trim_unicode_white_space(padded), std::string("a ") + space + "b") << padded;
  }
  // Look-alikes that are not White_Space stay: zero-width space U+200B,
  // the byte-order mark U+FEFF and the NUL character.
  const std::string kept[] = {"\xe2\x80\x8b", "\xef\xbb\xbf", std::string(1, '\0')};
  for (const auto& text : kept) {
    EXPECT_EQ(trim_unicode_white_space(" " + text + " "), text);
  }
  EXPECT_EQ(trim_unicode_white_space(" \xe3\x80\x80\t"), "");
  EXPECT_EQ(trim_unicode_white_space(""), "");
}

TEST(TrustedMainPage, MainWebViewOnAnAllowedOriginOnly) {
  AllowedHostsVariable variable;
  variable.unset();
  EXPECT_TRUE(is_trusted_main_page("main", "http://localhost:3000/chat"));
  EXPECT_TRUE(is_trusted_main_page("main", "https://quillon.app/"));
  EXPECT_FALSE(is_trusted_main_page("other", "http://localhost:3000/"));
  EXPECT_FALSE(is_trusted_main_page("main", ""));
  EXPECT_FALSE(is_trusted_main_page("main", "http://127.0.0.1:3000/"));
  // The packaged start page has an opaque origin and is never trusted.
  EXPECT_FALSE(is_trusted_main_page("main", "app://localhost/index.html"));
}

TEST(OriginClass, ClassifiesEndpointsInOrderOfPrecedence) {
  const std::string production(config::kProductionHost);
  const std::string name(production_host().name);
  const std::string path = "/api/desktop/authorized-operation";
  const struct {
    std::string endpoint;
    OriginClass expected;
  } cases[] = {
      {"https://" + production + path, OriginClass::kCanonicalProduction},
      {"http://" + name + path, OriginClass::kOtherAllowed},
      {"https://" + name + ":444" + path, OriginClass::kOtherAllowed},
      {"https://localhost" + path, OriginClass::kLocalhost},
      {"http://localhost:3000" + path, OriginClass::kLocalhost},
      {"ws://localhost:1" + path, OriginClass::kLocalhost},
      {"https://test.example" + path, OriginClass::kOtherAllowed},
      {"http://127.0.0.1:8080" + path, OriginClass::kOtherAllowed},
      {"https://localhost.example" + path, OriginClass::kOtherAllowed},
      {"null" + path, OriginClass::kUnknown},
      {"app:index.html", OriginClass::kUnknown},
      {"file:///api/desktop/authorized-operation", OriginClass::kUnknown},
      {"", OriginClass::kUnknown},
      {"not a url", OriginClass::kUnknown},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(classify_origin(c.endpoint), c.expected) << c.endpoint;
  }
}

TEST(OriginClass, HasFixedNamesAndFitsInOneByte) {
  static_assert(sizeof(OriginClass) == 1);
  EXPECT_EQ(origin_class_name(OriginClass::kCanonicalProduction), "canonical_production");
  EXPECT_EQ(origin_class_name(OriginClass::kLocalhost), "localhost");
  EXPECT_EQ(origin_class_name(OriginClass::kOtherAllowed), "other_allowed");
  EXPECT_EQ(origin_class_name(OriginClass::kUnknown), "unknown");
}

}  // namespace
}  // namespace quillon::authorization
