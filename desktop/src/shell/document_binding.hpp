#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

namespace quillon {

// Which document of a web view the bridge currently serves. Every document
// that gets the bridge makes an identity of its own at document start (in
// the isolated world, out of its page scripts' reach) and introduces itself
// with it; every request carries it. A document is served from its
// introduction until the next committed load replaces it, and only if the
// origin it reports is the committed page's. Requests from any other
// document (one already replaced, or one that slipped in between) are
// refused, and nothing is addressed to them.
//
// The web view's thread only.
class DocumentBinding {
 public:
  // What the bridge may do for a request from a document.
  enum class Standing : std::uint8_t {
    current,     // the document on screen: served
    superseded,  // still on screen, but a load that will replace it has begun
    stranger,    // not the current document, or not at the committed origin
  };

  // A load of a new document began.
  void load_started();
  // A load committed: the previous document is gone, and the new one, at
  // `origin`, has not introduced itself yet.
  void load_committed(std::string origin);
  // A load ended. When it did not commit (it failed or was cancelled), the
  // document on screen stays and is current again.
  void load_finished();

  // A document introduced itself. Returns true when it became the current
  // document (the committed one that had not introduced itself yet, at the
  // committed origin).
  bool introduce(std::string_view document, std::string_view origin);

  Standing standing(std::string_view document, std::string_view origin) const;

  // Whether a message from a document that is not served yet may come from
  // the document that the pending load is about to commit: the web view can
  // hand over a new document's first messages before it reports the commit.
  // Such messages are held until the commit and then judged again.
  bool may_be_next(std::string_view document) const;

  // The current document's identity; empty before it introduced itself.
  const std::string& current() const { return current_; }

 private:
  // Identities of replaced documents, so that a late introduction of one
  // is never taken for the new document's. A handful covers any reordering
  // between web processes; older ones are long gone.
  static constexpr std::size_t kRetiredKept = 16;

  bool is_retired(std::string_view document) const;

  std::string current_;
  std::optional<std::string> committed_origin_;
  std::deque<std::string> retired_;
  bool load_pending_ = false;
};

// The origin of a page URL as a browser serialises it for location.origin:
// scheme "://" host, and ":" port unless it is the scheme's default. Only
// the scheme and the authority are read; everything after them (path,
// query, fragment, including characters a strict URL parser refuses) is
// ignored. Nothing for text without a scheme and an authority.
std::optional<std::string> page_origin(std::string_view url);

}  // namespace quillon
