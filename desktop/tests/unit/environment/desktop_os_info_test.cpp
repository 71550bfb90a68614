/*
 * Checks the JSON object that describes the operating system, first from fixed facts and then from
 * the machine running the test. With fixed facts the builder is called directly, and comparing its
 * text pins member order as well as values. The machine test goes through the application state,
 * where registering lifecycle diagnostics makes the lifecycle member appear. The last tests cover
 * the kernel release and machine name conversions that the machine test uses for its expected
 * values.
 */
#include "environment/desktop_os_info.hpp"

#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>

#include <gtest/gtest.h>

namespace quillon {
namespace {

using nlohmann::ordered_json;

std::vector<std::string> keys_of(const ordered_json& object) {
  std::vector<std::string> keys;
  // An ordered_json yields its members in insertion order, so comparing the result with a list
  // checks order too.
  for (const auto& [key, value] : object.items())
    keys.push_back(key);
  return keys;
}

const platform::OsFacts kFacts{
    .platform = "linux", .arch = "x64", .release = "6.1.0", .hostname = "build-host"};

TEST(DesktopOsInfo, WithoutLifecycleFactsThereIsNoLifecycleMember) {
  // The 7 is a page generation; without lifecycle diagnostics it has no place in the output.
  const ordered_json info = desktop_os_info_object(kFacts, 7, nullptr);
  EXPECT_EQ(info.dump(),
            R"({"platform":"linux","arch":"x64","release":"6.1.0","hostname":"build-host"})");
}

TEST(DesktopOsInfo, TheLifecycleMemberCarriesThisAndThePreviousRunInItsOrder) {
  const LifecycleDiagnostics lifecycle(
      "0123456789abcdef0123456789abcdef", std::nullopt,
      PreviousRun{.exit = PreviousExit::unclean,
                  .web_process_termination = WebProcessTermination::crashed});
  // 2^64 - 1, the largest 64-bit unsigned value: a detour through a signed or floating type would
  // change the digits expected below.
  const ordered_json info = desktop_os_info_object(kFacts, 18446744073709551615ULL, &lifecycle);
  EXPECT_EQ(keys_of(info),
            (std::vector<std::string>{"platform", "arch", "release", "hostname", "lifecycle"}));
  EXPECT_EQ(info["lifecycle"].dump(),
            R"({"launchId":"0123456789abcdef0123456789abcdef","previousExit":"unclean",)"
            R"("previousWebProcessTermination":"crashed","pageGeneration":18446744073709551615,)"
            R"("webProcessTermination":"none"})");
}

TEST(DesktopOsInfo, HostNamesBecomeValidUtf8) {
  // A lone 0xFF, and a two-byte sequence cut after its 0xC3 lead byte, each become one U+FFFD (EF
  // BF BD). The literals are split before `byte` because the hex escape would take the b as
  // another digit. An empty name stays empty; an absent one reads Unknown.
  const struct {
    std::optional<std::string> raw;
    std::string shown;
  } cases[] = {
      {"plain", "plain"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"bad\xFF"
       "byte",
       "bad\xEF\xBF\xBD"
       "byte"},
      {"cut\xC3", "cut\xEF\xBF\xBD"},
      {"", ""},
      {std::nullopt, "Unknown"},
  };
  for (const auto& item : cases) {
    platform::OsFacts facts = kFacts;
    facts.hostname = item.raw;
    EXPECT_EQ(desktop_os_info_object(facts, 0, nullptr)["hostname"], item.shown);
  }
}

TEST(DesktopOsInfo, DescribesThisMachineAndRun) {
  ManagedState state;
  ordered_json info = desktop_os_info(state);
  EXPECT_FALSE(info.contains("lifecycle"));

  struct utsname names {};
  ASSERT_EQ(::uname(&names), 0);
  char hostname[256] = {};
  // The array's last byte is not offered, so it stays zero and ends the string even if the name is
  // cut short.
  ASSERT_EQ(::gethostname(hostname, sizeof hostname - 1), 0);
  EXPECT_EQ(info["platform"], "linux");
  EXPECT_EQ(info["arch"], platform::arch_from_machine(names.machine));
  const std::string release = info["release"];
  EXPECT_EQ(std::ranges::count(release, '.'), 2) << release;
  EXPECT_EQ(release, platform::release_from_kernel_text(names.release));
  EXPECT_EQ(info["hostname"], hostname);

  state.manage(std::make_shared<LifecycleDiagnostics>(
      "0123456789abcdef0123456789abcdef", std::nullopt,
      PreviousRun{.exit = PreviousExit::none,
                  .web_process_termination = WebProcessTermination::none}));
  info = desktop_os_info(state);
  EXPECT_EQ(info["lifecycle"]["pageGeneration"], 0) << "no stream lifecycle registered";
  EXPECT_EQ(info["lifecycle"]["previousExit"], "none");
}

TEST(OsFacts, KernelReleasesBecomeMajorMinorPatch) {
  // Two numbers are the minimum: 6.9-rc3 gets a zero patch and becomes 6.9.0, while 6 alone is
  // Unknown. Text after the third number is dropped, as in 5.15.153.1.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"6.1.0-18-amd64", "6.1.0"},
      {"6.18.2", "6.18.2"},
      {"5.15.153.1-microsoft-standard-WSL2", "5.15.153"},
      {"6.9-rc3", "6.9.0"},
      {"6.9", "6.9.0"},
      {"6.9.", "6.9.0"},
      {"10.0.22631", "10.0.22631"},
      {"6", "Unknown"},
      {"6.", "Unknown"},
      {"v6.1.0", "Unknown"},
      {"", "Unknown"},
  };
  for (const auto& [kernel, release] : cases) {
    EXPECT_EQ(platform::release_from_kernel_text(kernel), release) << kernel;
  }
}

TEST(OsFacts, MachineNamesBecomeArchitectureNames) {
  EXPECT_EQ(platform::arch_from_machine("x86_64"), "x64");
  EXPECT_EQ(platform::arch_from_machine("aarch64"), "arm64");
  EXPECT_EQ(platform::arch_from_machine("riscv64"), "riscv64");
}

}  // namespace
}  // namespace quillon
