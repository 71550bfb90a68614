#include "authorization/url_origin.hpp"

#include <gtest/gtest.h>

namespace quillon::authorization {
namespace {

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

}  // namespace
}  // namespace quillon::authorization
