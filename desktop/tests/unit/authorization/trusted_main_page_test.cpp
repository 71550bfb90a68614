#include "authorization/trusted_main_page.hpp"

#include <cstdlib>

#include <gtest/gtest.h>

namespace quillon::authorization {
namespace {

TEST(TrustedMainPage, MainWebViewOnAnAllowedOriginOnly) {
  ::unsetenv("VERDANE_ALLOWED_HOSTS");
  EXPECT_TRUE(is_trusted_main_page("main", "http://localhost:3000/chat"));
  EXPECT_TRUE(is_trusted_main_page("main", "https://quillon.app/"));
  EXPECT_FALSE(is_trusted_main_page("other", "http://localhost:3000/"));
  EXPECT_FALSE(is_trusted_main_page("main", ""));
  EXPECT_FALSE(is_trusted_main_page("main", "http://127.0.0.1:3000/"));
  // The packaged start page has an opaque origin and is never trusted.
  EXPECT_FALSE(is_trusted_main_page("main", "app://localhost/index.html"));
}

}  // namespace
}  // namespace quillon::authorization
