/*
 * Exercises the built-in plugin commands, such as opener, events, window, dialogs and deep links,
 * through the same dispatcher call as ordinary commands. The headless shell plays the desktop: a
 * test scripts its answers or failures first, makes the call, then reads back what the shell
 * recorded. Refusals are therefore checked twice, by the error text and by the absence of a
 * recorded effect. Facilities that depend on shared state, the selected files and the current
 * links, need that object put under management before the call.
 */
#include <gtest/gtest.h>

#include "dispatch_fixture.hpp"
#include "local_files/selected_local_files.hpp"
#include "shell_facilities/shell_facilities.hpp"
#include "signin/deep_link.hpp"

namespace quillon {
namespace {

// The opener opens web and mail URLs through the desktop, and nothing else:
// not a file, not a program, not a URL that hides something in white space.
TEST_F(Dispatch, TheOpenerOpensOnlyWebAndMailUrls) {
  struct Case {
    const char* url;
    bool opened;
  };
  const Case cases[] = {
      {"https://quillon.app/login?desktop_state=ab", true},
      {"http://localhost:3000/login", true},
      {"HTTPS://Example.com/", true},
      {"mailto:support@quillon.app", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"quillon://auth?token=x", false},
      {"/usr/bin/xterm", false},
      {"https://", false},
      {"mailto:", false},
      {"https://example.com/a b", false},
      {"https://example.com/\n", false},
      {"", false},
  };
  for (const Case& c : cases) {
    const auto [ok, value] = call("plugin:opener|open_url", {{"url", c.url}});
    EXPECT_EQ(ok, c.opened) << c.url << ": " << value;
    if (!c.opened) {
      EXPECT_EQ(value, json("Only http, https and mailto URLs can be opened")) << c.url;
    }
  }
  EXPECT_EQ(shell_.opened_urls(),
            (std::vector<std::string>{"https://quillon.app/login?desktop_state=ab",
                                      "http://localhost:3000/login", "HTTPS://Example.com/",
                                      "mailto:support@quillon.app"}));
  // From here on the shell fails to open anything, so this comes after the list of opened URLs has
  // been compared. The reason of the shell is passed on to the page behind a fixed prefix.
  shell_.open_url_failure = "no browser";
  EXPECT_EQ(call("plugin:opener|open_url", {{"url", "https://quillon.app/"}}),
            std::make_pair(false, json("Could not open the URL: no browser")));
  EXPECT_EQ(call("plugin:opener|open_url", {{"url", 7}}).first, false);
}

// The shell's "open" takes exactly what the opener takes.
TEST_F(Dispatch, TheShellOpenTakesOnlyWebAndMailUrls) {
  EXPECT_EQ(call("plugin:shell|open", {{"path", "https://quillon.app/help"}}),
            std::make_pair(true, json(nullptr)));
  for (const char* refused : {"file:///etc/passwd", "javascript:alert(1)", "/bin/sh", "xterm"}) {
    EXPECT_EQ(call("plugin:shell|open", {{"path", refused}}),
              std::make_pair(false, json("Only http, https and mailto URLs can be opened")))
        << refused;
  }
  // Just the first URL was opened; the four refused paths left no trace.
  EXPECT_EQ(shell_.opened_urls(), std::vector<std::string>{"https://quillon.app/help"});
}

// Every facility is checked like a command: a page outside the access scope,
// or another web view, gets the ACL refusal and nothing happens.
TEST_F(Dispatch, FacilitiesAreRefusedOutsideTheCapability) {
  const char* names[] = {"plugin:opener|open_url", "plugin:shell|open",
                         "plugin:process|exit",    "plugin:event|emit",
                         "plugin:window|state",    "plugin:os|platform",
                         "plugin:app|version",     "plugin:deep-link|get_current"};
  for (const char* name : names) {
    // Establishes that the name is a known facility, so the refusals below are about scope and not
    // about an unknown command.
    ASSERT_TRUE(is_shell_facility(name)) << name;
    shell_.set_url("main", "http://127.0.0.1:3000/");
    // One argument object carries the keys of several facilities, so that a missing url, path or
    // event is not what stands in the way of the call.
    EXPECT_EQ(
        call(name,
             {{"url", "https://quillon.app/"}, {"path", "https://quillon.app/"}, {"event", "x"}}),
        std::make_pair(false, json(std::string("Command ") + name + " not allowed by ACL")));
    // This URL is in scope for main, which leaves the label as the sole reason for the refusal.
    shell_.set_url("other", "http://localhost:3000/");
    EXPECT_EQ(call(name, json::object(), "other").second,
              json(std::string("Command ") + name + " not allowed by ACL"));
  }
  // After 16 refused calls, two for each of the eight names, the shell has recorded no exit, no
  // opened URL and no event.
  EXPECT_FALSE(shell_.exit_requested);
  EXPECT_TRUE(shell_.opened_urls().empty());
  EXPECT_TRUE(shell_.events().empty());
  // Nothing the table does not grant: no file system, no running programs.
  shell_.set_url("main", "http://localhost:3000/");
  // A known plugin prefix is not enough. With main back on an allowed page, plugin:shell|execute
  // is still "not found", while plugin:shell|open is a facility.
  for (const char* name : {"plugin:fs|read_file", "plugin:shell|execute", "plugin:shell|spawn",
                           "plugin:process|kill", "plugin:dialog|ask_anything"}) {
    EXPECT_FALSE(is_shell_facility(name)) << name;
    EXPECT_EQ(call(name, json::object()).second,
              json(std::string("Command ") + name + " not found"));
  }
}

TEST_F(Dispatch, EventsGoToTheWebViewsWithTheirPayload) {
  EXPECT_EQ(call("plugin:event|emit", {{"event", "chat:ready"}, {"payload", {{"n", 1}}}}).first,
            true);
  // The variant with a target names one web view by its label. The event names in this test also
  // show that a colon, a slash and a hyphen are accepted.
  EXPECT_EQ(call("plugin:event|emit_to",
                 {{"target", "main"}, {"event", "chat/closed"}, {"payload", "bye"}})
                .first,
            true);
  EXPECT_EQ(call("plugin:event|emit", {{"event", "no-payload"}}).first, true);
  const auto events = shell_.events();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].label, "main");
  EXPECT_EQ(events[0].name, "chat:ready");
  EXPECT_EQ(events[0].payload, (json{{"n", 1}}));
  EXPECT_EQ(events[1].name, "chat/closed");
  EXPECT_EQ(events[1].payload, json("bye"));
  // An event sent without a payload arrives with null.
  EXPECT_EQ(events[2].payload, json(nullptr));

  EXPECT_EQ(call("plugin:event|emit_to", {{"target", "nowhere"}, {"event", "x"}}),
            std::make_pair(false, json("There is no web view nowhere")));
  // In turn: an empty name, a space, angle brackets, 257 characters and a letter outside ASCII.
  for (const std::string& name : {std::string(), std::string("a b"), std::string("<x>"),
                                  std::string(257, 'a'), std::string("\xC3\xA9")}) {
    const auto [ok, value] = call("plugin:event|emit", {{"event", name}});
    EXPECT_FALSE(ok) << name;
    // The reason after the colon is left open; the prefix shows that the call failed on its event
    // argument.
    EXPECT_TRUE(value.get<std::string>().starts_with(
        "invalid args `event` for command `plugin:event|emit`: "))
        << value;
  }
  // The unknown target and the five bad names added nothing to the three earlier events.
  EXPECT_EQ(shell_.events().size(), 3u);
}

TEST_F(Dispatch, ExitEndsTheApplicationWithThePagesStatus) {
  EXPECT_EQ(call("plugin:process|exit", {{"code", "1"}}).first, false);
  // This is 2 to the power of 32. Cut down to 32 bits it would become 0 and report success, so an
  // out-of-range code has to be refused instead of converted.
  EXPECT_EQ(call("plugin:process|exit", {{"code", 4294967296LL}}).first, false);
  EXPECT_FALSE(shell_.exit_requested);
  EXPECT_EQ(call("plugin:process|exit", {{"code", 3}}), std::make_pair(true, json(nullptr)));
  EXPECT_TRUE(shell_.exit_requested);
  EXPECT_EQ(shell_.exit_status, 3);
  // A missing code means status 0, which replaces the 3 of the previous call.
  EXPECT_EQ(call("plugin:process|exit", json::object()).first, true);
  EXPECT_EQ(shell_.exit_status, 0);
}

TEST_F(Dispatch, WindowQueriesReadTheCallersWindow) {
  shell_.window.x = 40;
  shell_.window.y = 30;
  EXPECT_EQ(call("plugin:window|position", json::object()).second, (json{{"x", 40}, {"y", 30}}));
  EXPECT_EQ(call("plugin:window|inner_size", json::object()).second,
            (json{{"width", 1280}, {"height", 800}}));
  EXPECT_EQ(call("plugin:window|title", json::object()).second, json("Quillon"));
  EXPECT_EQ(call("plugin:window|state", json::object()).second["maximized"], json(false));
  EXPECT_EQ(call("plugin:window|toggle_maximize", json::object()).first, true);
  // The toggle acts on the same window state that the query reads, so maximized turns from false
  // to true.
  EXPECT_EQ(call("plugin:window|state", json::object()).second["maximized"], json(true));
  EXPECT_EQ(call("plugin:window|primary_monitor", json::object()).second["size"],
            (json{{"width", 1920}, {"height", 1080}}));
  EXPECT_EQ(call("plugin:window|available_monitors", json::object()).second.size(), 1u);
  EXPECT_EQ(call("plugin:webview|list", json::object()).second,
            (json::array({{{"label", "main"}, {"windowLabel", "main"}}})));
  EXPECT_EQ(call("plugin:webview|toggle_devtools", json::object()),
            std::make_pair(false, json("This build has no developer tools")));
  // Takes the window away from the calling page, so the queries that need one have to come before
  // this point.
  shell_.main_window = false;
  EXPECT_EQ(call("plugin:window|title", json::object()),
            std::make_pair(false, json("The calling page has no window")));
}

// Revealing a file in its folder is for files the page holds: picked or
// saved through the dialogs, never a path it merely names.
TEST_F(Dispatch, RevealIsOnlyForPickedOrSavedFiles) {
  auto files = std::make_shared<SelectedLocalFiles>();
  // The test keeps its own pointer to the managed object, so it can record a saved file below
  // without going through a dialog.
  state_.manage(files);
  // Two different refusals: a path that exists but was not picked or saved, and a path where there
  // is no file.
  EXPECT_EQ(call("plugin:opener|reveal_item_in_dir", {{"path", "/etc/passwd"}}),
            std::make_pair(false, json("Only a picked or saved file can be shown in its folder")));
  EXPECT_EQ(call("plugin:opener|reveal_item_in_dir", {{"path", "/no/such/file"}}),
            std::make_pair(false, json("File is no longer available")));
  // The explicit length of 13 keeps the zero byte and the x behind the 11 characters of
  // "/etc/passwd". If the path were cut at the zero byte, it would name an existing file and give
  // the other error text.
  EXPECT_EQ(call("plugin:opener|reveal_item_in_dir", {{"path", std::string("/etc/passwd\0x", 13)}}),
            std::make_pair(false, json("File is no longer available")));
  EXPECT_FALSE(call("plugin:opener|reveal_item_in_dir", {{"path", 1}}).first);
  files->remember_saved("/etc/hostname");
  // The path is resolved before it is compared, so a detour through ".." still finds the saved
  // file.
  EXPECT_TRUE(files->revealable("/etc/../etc/hostname").has_value());
  EXPECT_FALSE(files->granted("/etc/hostname").has_value()) << "a saved file is not readable";
}

// Dialogs answer with what the user chose, in the page's own terms, and a
// page cannot make one unbounded or ask for a kind that does not exist.
TEST_F(Dispatch, DialogsAnswerWithTheUsersChoice) {
  // One answer for each dialog, in order: 1 is the index of the chosen button, here "Delete", and
  // an empty answer means the dialog was closed without a choice, which the page sees as null.
  shell_.dialog_answers = {1, std::nullopt};
  EXPECT_EQ(call("plugin:dialog|message", {{"message", "Delete it?"},
                                           {"title", "Files"},
                                           {"kind", "warning"},
                                           {"buttons", {"Keep", "Delete"}}}),
            std::make_pair(true, json("Delete")));
  EXPECT_EQ(call("plugin:dialog|message", {{"message", "Done"}}),
            std::make_pair(true, json(nullptr)));
  const auto shown = shell_.dialogs_shown();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].title, "Files");
  EXPECT_EQ(shown[0].kind, MessageDialog::Kind::warning);
  // The second call gave just a message, so title and buttons are the defaults.
  EXPECT_EQ(shown[1].title, "Quillon");
  EXPECT_EQ(shown[1].buttons, std::vector<std::string>{"OK"});
  // In turn: an unknown kind, no buttons, four buttons, a button without text, a message of 16385
  // characters and no message at all.
  for (const json& bad : {json{{"message", "x"}, {"kind", "question"}},
                          json{{"message", "x"}, {"buttons", json::array()}},
                          json{{"message", "x"}, {"buttons", {"a", "b", "c", "d"}}},
                          json{{"message", "x"}, {"buttons", {""}}},
                          json{{"message", std::string(16385, 'x')}}, json::object()}) {
    EXPECT_FALSE(call("plugin:dialog|message", bad).first) << bad.dump().substr(0, 80);
  }
  EXPECT_EQ(shell_.dialogs_shown().size(), 2u) << "refused before any dialog";

  // Three answers for three calls. The same two paths come back as an array when multiple is set
  // and as the first path alone when it is not; a cancelled dialog gives null.
  shell_.picked_files = {std::vector<std::string>{"/a", "/b"}, std::vector<std::string>{"/a", "/b"},
                         std::nullopt};
  EXPECT_EQ(call("plugin:dialog|open", {{"multiple", true}}).second, json({"/a", "/b"}));
  EXPECT_EQ(call("plugin:dialog|open", json::object()).second, json("/a"));
  EXPECT_EQ(call("plugin:dialog|open", json::object()).second, json(nullptr));

  shell_.chosen_save_paths = {std::string("/home/u/report.md")};
  EXPECT_EQ(call("plugin:dialog|save", {{"defaultPath", "../../etc/report.md"}}).second,
            json("/home/u/report.md"));
  // Of the path the page proposed, just the last component reaches the dialog, so the page cannot
  // steer it to a folder. The result is the path the user chose.
  EXPECT_EQ(shell_.proposed_save_names, std::vector<std::string>{"report.md"});
}

TEST_F(Dispatch, RestartAndTheUpdaterGoThroughTheApplication) {
  EXPECT_EQ(call("plugin:process|restart", json::object()), std::make_pair(true, json(nullptr)));
  EXPECT_TRUE(shell_.restart_requested);
  // The updater names are known and answer with their own error, not with "not found".
  for (const char* name : {"plugin:updater|check", "plugin:updater|download",
                           "plugin:updater|download_and_install", "plugin:updater|install"}) {
    EXPECT_EQ(call(name, json::object()), std::make_pair(false, json("Updates are unavailable")))
        << name;
  }
}

// A sign-in link carries the token that signs the user in; the page may read
// which link opened the application, never that token.
TEST_F(Dispatch, TheCurrentDeepLinkNeverShowsASignInToken) {
  auto links = std::make_shared<CurrentDeepLinks>();
  state_.manage(links);
  EXPECT_EQ(call("plugin:deep-link|get_current", json::object()),
            std::make_pair(true, json(nullptr)));
  // The token value is replaced while the rest of the link, desktop_state included, stays
  // readable. A link without a token comes back unchanged, and the order is kept.
  links->record({"quillon://auth?token=" + std::string(64, 'a') + "&desktop_state=b",
                 "quillon://open/chat/7"});
  EXPECT_EQ(
      call("plugin:deep-link|get_current", json::object()).second,
      json::array({"quillon://auth?token=[redacted]&desktop_state=b", "quillon://open/chat/7"}));
}

}  // namespace
}  // namespace quillon
