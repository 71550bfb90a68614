#include "shell/headless_shell.hpp"

namespace quillon {

HeadlessShell::HeadlessShell() = default;

void HeadlessShell::post_to_main(std::function<void()> work) {
  std::lock_guard lock(mutex_);
  posted_.push_back(std::move(work));
}

int HeadlessShell::run_pending() {
  int ran = 0;
  for (;;) {
    std::function<void()> work;
    {
      std::lock_guard lock(mutex_);
      if (posted_.empty())
        return ran;
      work = std::move(posted_.front());
      posted_.pop_front();
    }
    work();
    ++ran;
  }
}

std::optional<std::string> HeadlessShell::web_view_url(std::string_view label) {
  std::lock_guard lock(mutex_);
  auto found = urls_.find(label);
  if (found == urls_.end())
    return std::nullopt;
  return found->second;
}

Status HeadlessShell::open_url(const std::string& url) {
  std::lock_guard lock(mutex_);
  if (open_url_failure)
    return fail(*open_url_failure);
  opened_urls_.push_back(url);
  return {};
}

std::vector<std::string> HeadlessShell::opened_urls() const {
  std::lock_guard lock(mutex_);
  return opened_urls_;
}

bool HeadlessShell::has_web_view(std::string_view label) {
  std::lock_guard lock(mutex_);
  return urls_.find(label) != urls_.end();
}

Status HeadlessShell::navigate(std::string_view label, const std::string& url) {
  std::lock_guard lock(mutex_);
  auto found = urls_.find(label);
  if (found == urls_.end())
    return fail("no web view labelled " + std::string(label));
  found->second = url;
  navigations_.emplace_back(std::string(label), url);
  return {};
}

std::vector<std::pair<std::string, std::string>> HeadlessShell::navigations() const {
  std::lock_guard lock(mutex_);
  return navigations_;
}

void HeadlessShell::set_url(std::string label, std::optional<std::string> url) {
  std::lock_guard lock(mutex_);
  urls_[std::move(label)] = std::move(url);
}

void HeadlessShell::emit_event(std::string_view label, std::string_view event,
                               const nlohmann::json& payload) {
  std::lock_guard lock(mutex_);
  events_.push_back({std::string(label), std::string(event), payload});
}

std::vector<HeadlessShell::Event> HeadlessShell::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::shared_ptr<DeliveryQueue> HeadlessShell::queue(const std::string& label) {
  std::lock_guard lock(mutex_);
  auto& slot = queues_[label];
  if (!slot)
    slot = std::make_shared<DeliveryQueue>([] {});
  return slot;
}

std::vector<Delivery> HeadlessShell::drain(const std::string& label) {
  auto delivery_queue = queue(label);
  std::vector<Delivery> delivered;
  for (;;) {
    std::vector<Delivery> batch = delivery_queue->take_batch();
    if (batch.empty())
      return delivered;
    for (auto& item : batch)
      delivered.push_back(std::move(item));
    delivery_queue->finish_batch();
  }
}

std::optional<WindowFacts> HeadlessShell::window_facts(std::string_view label) {
  if (label != kMainLabel || !main_window)
    return std::nullopt;
  return window;
}

Status HeadlessShell::toggle_maximize(std::string_view label) {
  if (label != kMainLabel || !main_window)
    return std::unexpected("There is no window " + std::string(label));
  window.maximized = !window.maximized;
  return {};
}

std::vector<WebViewFacts> HeadlessShell::web_views() {
  std::lock_guard lock(mutex_);
  std::vector<WebViewFacts> views;
  for (const auto& [label, url] : urls_)
    views.push_back({.label = label,
                     .window = label,
                     .width = window.inner_width,
                     .height = window.inner_height});
  return views;
}

Status HeadlessShell::toggle_developer_tools(std::string_view label) {
  if (!has_web_view(label))
    return std::unexpected("There is no web view " + std::string(label));
  if (!developer_tools)
    return std::unexpected(std::string("This build has no developer tools"));
  developer_tools_open = !developer_tools_open;
  return {};
}

void HeadlessShell::pick_files(std::function<void(std::optional<std::vector<std::string>>)> done) {
  ++open_dialogs_shown;
  std::optional<std::vector<std::string>> answer;
  if (!picked_files.empty()) {
    answer = std::move(picked_files.front());
    picked_files.pop_front();
  }
  done(std::move(answer));
}

void HeadlessShell::choose_save_path(const std::string& proposed_name,
                                     std::function<void(std::optional<std::string>)> done) {
  proposed_save_names.push_back(proposed_name);
  std::optional<std::string> answer;
  if (!chosen_save_paths.empty()) {
    answer = std::move(chosen_save_paths.front());
    chosen_save_paths.pop_front();
  }
  done(std::move(answer));
}

void HeadlessShell::show_message_dialog(MessageDialog dialog,
                                        std::function<void(std::optional<std::size_t>)> answered) {
  std::optional<std::size_t> answer;
  {
    std::lock_guard lock(mutex_);
    dialogs_.push_back(std::move(dialog));
    if (!dialog_answers.empty()) {
      answer = dialog_answers.front();
      dialog_answers.pop_front();
    }
  }
  answered(answer);
}

std::vector<MessageDialog> HeadlessShell::dialogs_shown() const {
  std::lock_guard lock(mutex_);
  return dialogs_;
}

}  // namespace quillon
