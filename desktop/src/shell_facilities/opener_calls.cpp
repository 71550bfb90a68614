#include <algorithm>

#include <filesystem>
#include <memory>

#include "bridge/arguments.hpp"
#include "core/ascii.hpp"
#include "core/url_authority.hpp"
#include "local_files/blocking_work.hpp"
#include "local_files/local_file_commands.hpp"
#include "platform/file_manager.hpp"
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

// Shows a file the page holds (picked or saved) in the file manager, selected.
boost::asio::awaitable<CommandResult> reveal(boost::asio::any_io_executor blocking,
                                             std::shared_ptr<SelectedLocalFiles> files,
                                             std::string path) {
  auto work = [files = std::move(files), path = std::move(path)]() -> Result<bool> {
    Result<std::filesystem::path> item = files->revealable(path);
    if (!item)
      return fail(item.error());
    if (Status shown = platform::show_item(*item); !shown)
      return fail("Could not show the file in its folder: " + shown.error());
    return true;
  };
  Result<bool> shown =
      co_await run_blocking<bool>(blocking, "background task failed", std::move(work));
  if (!shown)
    co_return std::unexpected(nlohmann::ordered_json(shown.error()));
  co_return nlohmann::ordered_json(nullptr);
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
  // Only a file the page already holds: one the user picked or saved.
  calls.push_back(CommandEntry{
      "plugin:opener|reveal_item_in_dir",
      AsyncCommand([](CommandInvocation& call) -> std::expected<AsyncTask, nlohmann::json> {
        auto request = read_local_path_call(call);
        if (!request)
          return std::unexpected(request.error());
        return AsyncTask([request = std::move(*request)] {
          return reveal(request.blocking, request.files, request.path);
        });
      })});
  // The shell's "open" takes the same URLs as the opener: it never runs a
  // program or opens a local path the page names.
  calls.push_back(sync_call("plugin:shell|open",
                            [](CommandInvocation& call) { return open_page_url(call, "path"); }));
}

}  // namespace facilities
}  // namespace quillon
