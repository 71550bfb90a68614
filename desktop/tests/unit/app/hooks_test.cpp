/*
 * Calls the application hooks directly on a headless shell, where the focus counter is the one
 * result checked; the other calls pass by not throwing.
 */
#include "app/hooks.hpp"

#include <gtest/gtest.h>

#include "shell/headless_shell.hpp"

namespace quillon {
namespace {

TEST(Hooks, SecondInstanceFocusesTheWindowAndToleratesAnyArguments) {
  HeadlessShell shell;
  ManagedState state;
  Runtime runtime{1, 1};
  AppContext app{shell, state, runtime};
  ApplicationHooks hooks(app);
  hooks.second_instance({"quillon-desktop"}, "/tmp");
  hooks.second_instance({"quillon-desktop", "quillon://auth/callback?state=1", "https://x", "%%"},
                        "/tmp");
  // Both launches count, the one without links and the one with malformed arguments.
  EXPECT_EQ(shell.focus_requests, 2);
  hooks.new_urls(nlohmann::json::parse(R"(["quillon://a", "quillon://b"])"));
  // An object, and below it an array holding a number, must be tolerated where a list of URL
  // strings is usual.
  hooks.new_urls(nlohmann::json::parse(R"({"not": "an array"})"));
  hooks.new_urls(nlohmann::json::parse(R"([1])"));
  hooks.page_load("main", PageLoadEvent::started);
  hooks.page_load("other", PageLoadEvent::finished);
  hooks.exit();
}

}  // namespace
}  // namespace quillon
