/*
 * Keeps the state that decides which document of a web view is served. load_committed() empties
 * the current identity and records an origin, introduce() then fills the identity in, and
 * standing() compares a request with both. The flag set by load_started() turns the current
 * document's standing to superseded and lets may_be_next() accept an unknown one.
 */
#include "shell/document_binding.hpp"

#include <algorithm>

#include "core/url_authority.hpp"

namespace quillon {

void DocumentBinding::load_started() {
  load_pending_ = true;
}

void DocumentBinding::load_committed(std::string origin) {
  load_pending_ = false;
  if (!current_.empty()) {
    retired_.push_back(std::move(current_));
    if (retired_.size() > kRetiredKept)
      retired_.pop_front();
  }
  current_.clear();
  committed_origin_ = std::move(origin);
}

void DocumentBinding::load_finished() {
  load_pending_ = false;
}

bool DocumentBinding::introduce(std::string_view document, std::string_view origin) {
  // The first introduction after a commit wins; another is refused until the next commit, even
  // with the same identity.
  if (!current_.empty() || !committed_origin_ || *committed_origin_ != origin)
    return false;
  if (is_retired(document))
    return false;
  current_ = std::string(document);
  return true;
}

DocumentBinding::Standing DocumentBinding::standing(std::string_view document,
                                                    std::string_view origin) const {
  if (current_.empty() || document != current_ || !committed_origin_ ||
      *committed_origin_ != origin) {
    return Standing::stranger;
  }
  return load_pending_ ? Standing::superseded : Standing::current;
}

bool DocumentBinding::is_retired(std::string_view document) const {
  return std::find(retired_.begin(), retired_.end(), document) != retired_.end();
}

bool DocumentBinding::may_be_next(std::string_view document) const {
  return load_pending_ && document != current_ && !is_retired(document);
}

std::optional<std::string> page_origin(std::string_view url) {
  const auto parsed = parse_url_authority(url);
  if (!parsed || parsed->host.empty())
    return std::nullopt;
  std::string origin = parsed->scheme + "://" + parsed->host;
  if (parsed->port && parsed->port != default_port(parsed->scheme))
    origin += ':' + std::to_string(*parsed->port);
  return origin;
}

}  // namespace quillon
