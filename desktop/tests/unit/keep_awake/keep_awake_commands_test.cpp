/*
 * Drives the get and set keep-awake commands as a page would, with a real controller behind them
 * but a scripted power inhibitor and a manual clock. The fixture's call helper builds an
 * invocation that the commands accept by default, so each test changes just the part it is about.
 * The expected sequence for a set is to decode the arguments, check the page, save the file and
 * then apply the value. Results are checked from several sides: the command's answer, the file on
 * disk and the captured log. The last test covers start-up and shutdown around the same
 * controller.
 */
#include "keep_awake/keep_awake_commands.hpp"

#include <cstdlib>
#include <optional>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "keep_awake/keep_awake_controller.hpp"
#include "keep_awake/keep_awake_setting.hpp"
#include "log_capture.hpp"
#include "manual_clock.hpp"
#include "scripted_power.hpp"
#include "shell/headless_shell.hpp"
#include "temporary_folder.hpp"

namespace quillon {
namespace {

using nlohmann::json;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

constexpr const char* kUnavailableForPage = "Keep awake is unavailable for this page";
constexpr const char* kSaveFailed = "Could not save this setting. Try again.";

class KeepAwakeCommands : public ::testing::Test {
 protected:
  // Registers a controller whose setting lives in `data_dir`.
  void register_controller(std::optional<std::filesystem::path> data_dir, bool enabled = true) {
    // The inhibitor is handed over to the controller, but it shares script_ with the fixture, so a
    // test can still see what was acquired after giving it away.
    state_.manage(std::make_shared<KeepAwakeController>(KeepAwakeOptions{
        .data_dir = std::move(data_dir),
        .enabled = enabled,
        .power = std::make_unique<testing::ScriptedPowerInhibitor>(script_),
        .clock = std::make_shared<testing::ManualClock>(),
    }));
  }

  // The default label and URL describe a page that both commands accept. An absent URL becomes an
  // empty origin.
  CommandResult call(CommandResult (*command)(CommandInvocation&), json args = json::object(),
                     std::string label = "main",
                     std::optional<std::string> url = "http://localhost:3000/chat") {
    // The name is worked out from the function pointer because the error texts quote it; the two
    // must match for those texts to be right.
    CommandInvocation invocation{
        .name = command == &get_keep_awake_enabled ? "get_keep_awake_enabled"
                                                   : "set_keep_awake_enabled",
        .args = std::move(args),
        .label = std::move(label),
        .origin = url.value_or(""),
        .app = &app_,
    };
    return command(invocation);
  }

  testing::LogCapture log_{log::kKeepAwake};
  testing::TemporaryFolder folder_{"quillon-keep-awake-"};
  std::shared_ptr<testing::PowerScript> script_ = std::make_shared<testing::PowerScript>();
  HeadlessShell shell_;
  ManagedState state_;
  Runtime runtime_{1, 1};
  // Declared after the shell, state and runtime it is built from, as members are initialised in
  // declaration order.
  AppContext app_{shell_, state_, runtime_};
};

TEST_F(KeepAwakeCommands, SetSavesThenAppliesAndGetReportsIt) {
  register_controller(folder_.path());
  EXPECT_EQ(call(get_keep_awake_enabled), CommandResult(true));

  EXPECT_EQ(call(set_keep_awake_enabled, {{"enabled", false}}), CommandResult(false));
  EXPECT_EQ(folder_.read(kKeepAwakeFileName), R"({"enabled":false})");
  EXPECT_EQ(call(get_keep_awake_enabled), CommandResult(false));
  // Reads the file directly, without the controller, as the next start would.
  EXPECT_FALSE(read_keep_awake_setting(folder_.path())) << "survives a restart";

  // The same value is saved again: a removed file comes back.
  std::filesystem::remove(folder_.path() / kKeepAwakeFileName);
  // The unknown key `extra` is ignored. The value was already false, yet it is saved and logged
  // again, which is why the log below holds two lines for turning off.
  EXPECT_EQ(call(set_keep_awake_enabled, {{"enabled", false}, {"extra", 1}}), CommandResult(false));
  EXPECT_EQ(folder_.read(kKeepAwakeFileName), R"({"enabled":false})");

  EXPECT_EQ(call(set_keep_awake_enabled, {{"enabled", true}}), CommandResult(true));
  EXPECT_THAT(log_.lines(), ElementsAre("info: Desktop keep-awake turned off",
                                        "info: Desktop keep-awake turned off",
                                        "info: Desktop keep-awake turned on"));
}

TEST_F(KeepAwakeCommands, PagesOtherThanTheTrustedMainPageAreRefusedByBoth) {
  register_controller(folder_.path());
  // Each row spoils one thing about an accepted page. The loopback address is refused although
  // localhost with the same scheme and port is accepted, so the host is compared as text and not
  // by where it leads.
  const struct {
    const char* what;
    std::string label;
    std::optional<std::string> url;
  } cases[] = {
      {"another web view", "settings", "http://localhost:3000/"},
      {"an origin that is not allowed", "main", "https://attacker.example/"},
      {"plain http on another host", "main", "http://127.0.0.1:3000/"},
      {"the packaged start page", "main", "app://localhost/index.html"},
      {"no URL", "main", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(call(get_keep_awake_enabled, json::object(), c.label, c.url),
              CommandResult(std::unexpected(json(kUnavailableForPage))))
        << c.what;
    EXPECT_EQ(call(set_keep_awake_enabled, {{"enabled", false}}, c.label, c.url),
              CommandResult(std::unexpected(json(kUnavailableForPage))))
        << c.what;
  }
  EXPECT_TRUE(folder_.entries().empty()) << "nothing was saved";
  // Asked from the default page, which is accepted, so it shows the real setting after all the
  // refused calls.
  EXPECT_EQ(call(get_keep_awake_enabled), CommandResult(true)) << "nothing was applied";
}

TEST_F(KeepAwakeCommands, AFailedSaveKeepsTheRunningSetting) {
  // A path that leads through a regular file cannot be created even by root, so this failure does
  // not depend on who runs the test.
  folder_.write("occupied", "a file where the data folder should be");
  const struct {
    const char* what;
    std::optional<std::filesystem::path> data_dir;
  } cases[] = {
      {"data folder cannot be created", folder_.path() / "occupied" / "com.quillon.desktop"},
      {"data folder unknown", std::nullopt},
  };
  for (const auto& c : cases) {
    // Each row needs a controller with its own data folder, so the fixture's state is left empty
    // and a fresh one is used.
    ManagedState state;
    AppContext app{shell_, state, runtime_};
    state.manage(std::make_shared<KeepAwakeController>(KeepAwakeOptions{
        .data_dir = c.data_dir,
        .enabled = true,
        .power = std::make_unique<testing::ScriptedPowerInhibitor>(script_),
        .clock = std::make_shared<testing::ManualClock>(),
    }));
    // Another port than the helper's default: 5173 is accepted as well as 3000.
    CommandInvocation set{.name = "set_keep_awake_enabled",
                          .args = {{"enabled", false}},
                          .label = "main",
                          .origin = "http://localhost:5173",
                          .app = &app};
    EXPECT_EQ(set_keep_awake_enabled(set), CommandResult(std::unexpected(json(kSaveFailed))))
        << c.what;
    CommandInvocation get{.name = "get_keep_awake_enabled",
                          .label = "main",
                          .origin = "http://localhost:5173",
                          .app = &app};
    // Still true because saving comes before applying: a failed save returns early and the running
    // setting never changes.
    EXPECT_EQ(get_keep_awake_enabled(get), CommandResult(true)) << c.what;
  }
  // The page gets the same text for both failures; only the log tells a failed write from an
  // unknown folder.
  EXPECT_THAT(log_.lines(),
              ElementsAre("warning: Desktop keep-awake setting not saved (save_failed)",
                          "warning: Desktop keep-awake setting not saved (unavailable)"));
}

TEST_F(KeepAwakeCommands, ArgumentsAreDecodedBeforeAnythingElse) {
  register_controller(folder_.path());
  EXPECT_EQ(call(set_keep_awake_enabled),
            CommandResult(std::unexpected(
                json("command set_keep_awake_enabled missing required key enabled"))));
  // Both the argument and the page are wrong here. Getting the argument's error shows that
  // decoding comes before the page check.
  auto as_string = call(set_keep_awake_enabled, {{"enabled", "false"}}, "other", std::nullopt);
  ASSERT_FALSE(as_string);
  EXPECT_THAT(as_string.error().get<std::string>(),
              HasSubstr("invalid args `enabled` for command `set_keep_awake_enabled`: "));
  EXPECT_TRUE(folder_.entries().empty());
}

TEST_F(KeepAwakeCommands, WithoutAControllerTheCallNamesTheMissingState) {
  // The default page is accepted, so the call gets as far as looking up the controller and fails
  // there.
  auto result = call(get_keep_awake_enabled);
  ASSERT_FALSE(result);
  EXPECT_EQ(
      result.error(),
      json("Managed state `keepAwake` is not registered for command `get_keep_awake_enabled`"));
}

// Start-up reads the saved setting from the application data folder and
// registers the controller; exit shuts its worker down.
TEST_F(KeepAwakeCommands, StartUpReadsTheSavedSettingAndExitShutsTheWorkerDown) {
  const char* previous = std::getenv("XDG_DATA_HOME");
  // An unset variable is kept apart from an empty one, so that the restore below can unset it
  // again.
  const std::optional<std::string> saved_env =
      previous ? std::optional<std::string>(previous) : std::nullopt;
  ::setenv("XDG_DATA_HOME", folder_.path().c_str(), 1);
  std::filesystem::create_directories(folder_.path() / "com.quillon.desktop");
  folder_.write("com.quillon.desktop/keep-awake.json", R"({"enabled":false})");

  shut_down_keep_awake(state_);  // nothing registered yet: nothing to do
  // Neither the data folder nor the flag is given; start-up fills in both, the folder from
  // XDG_DATA_HOME and the flag from the file written above.
  auto controller = start_keep_awake(
      state_, KeepAwakeOptions{.power = std::make_unique<testing::ScriptedPowerInhibitor>(script_),
                               .clock = std::make_shared<testing::ManualClock>()});
  // The variable can go back now because the controller holds its own data folder, as the check on
  // data_dir shows.
  if (saved_env) {
    ::setenv("XDG_DATA_HOME", saved_env->c_str(), 1);
  } else {
    ::unsetenv("XDG_DATA_HOME");
  }

  EXPECT_EQ(state_.get<KeepAwakeController>(), controller);
  EXPECT_FALSE(controller->enabled());
  EXPECT_EQ(controller->data_dir(), folder_.path() / "com.quillon.desktop");
  EXPECT_EQ(call(get_keep_awake_enabled), CommandResult(false));

  // Activity would acquire if the setting were on; with the saved false it must leave the event
  // list empty.
  controller->activity_started();
  shut_down_keep_awake(state_);
  EXPECT_TRUE(script_->destroyed()) << "the worker acknowledged and ended";
  EXPECT_THAT(script_->events(), ::testing::IsEmpty()) << "turned off: nothing was acquired";
}

}  // namespace
}  // namespace quillon
