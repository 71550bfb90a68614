#include <algorithm>

#include "bridge/arguments.hpp"
#include "core/ascii.hpp"
#include "core/url_authority.hpp"
#include "shell_facilities/facility_calls.hpp"
#include "shell_facilities/shell_facilities.hpp"

namespace quillon {
namespace {

constexpr std::size_t kLongestUrl = 8192;

// Hands a URL the page asked for to the desktop's handler for its scheme.
CommandResult open_page_url(CommandInvocation& call, std::string_view key) {
  auto url = ArgumentReader(call).text(key);
  if (!url)
    return std::unexpected(url.error());
  if (!is_openable_url(*url))
    return std::unexpected(nlohmann::json("Only http, https and mailto URLs can be opened"));
  if (auto opened = call.app->shell.open_url(*url); !opened)
    return std::unexpected(facilities::shell_failure("Could not open the URL", opened.error()));
  return nlohmann::json(nullptr);
}

}  // namespace

bool is_openable_url(std::string_view url) {
  if (url.empty() || url.size() > kLongestUrl)
    return false;
  if (std::ranges::any_of(url, [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte <= 0x20 || byte == 0x7F;
      }))
    return false;
  const std::size_t colon = url.find(':');
  if (colon == std::string_view::npos)
    return false;
  const std::string scheme = ascii_lower(url.substr(0, colon));
  if (scheme == "mailto")
    return colon + 1 < url.size();
  if (scheme != "http" && scheme != "https")
    return false;
  const auto parsed = parse_url_authority(url);
  return parsed && !parsed->host.empty();
}

namespace facilities {

void add_opener_calls(std::vector<CommandEntry>& calls) {
  calls.push_back(sync_call("plugin:opener|open_url",
                            [](CommandInvocation& call) { return open_page_url(call, "url"); }));
  // The shell's "open" takes the same URLs as the opener: it never runs a
  // program or opens a local path the page names.
  calls.push_back(sync_call("plugin:shell|open",
                            [](CommandInvocation& call) { return open_page_url(call, "path"); }));
}

}  // namespace facilities
}  // namespace quillon
