#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "bridge/command.hpp"

namespace quillon {

enum class PageLoadEvent : std::uint8_t { started, finished };

// The application's hooks: start-up, page loads, second launches, deep-link
// deliveries and exit. All run on the UI thread.
class ApplicationHooks {
 public:
  explicit ApplicationHooks(AppContext& app) : app_(app) {}

  // Brings the subsystems up in their fixed order. Every failure is logged
  // and leaves only that facility unavailable.
  void startup();
  // A web view started or finished loading a document.
  void page_load(std::string_view label, PageLoadEvent event);
  // A second launch of the program forwarded its arguments here.
  void second_instance(const std::vector<std::string>& arguments, std::string_view working_folder);
  // The deep-link facility received URLs (a JSON array of URL strings).
  void new_urls(const nlohmann::json& payload);
  // The event loop is ending: stop outstanding work within bounded waits.
  void exit();

 private:
  // Keeps the latest delivery's deep links for the page's "current URL".
  void remember_deep_links(const std::vector<std::string>& urls);

  AppContext& app_;
  // The scheme registration waits for the first page to finish loading
  // (see register_deep_link_schemes). UI thread only.
  bool scheme_registration_due_ = false;
};

}  // namespace quillon
