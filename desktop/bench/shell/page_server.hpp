#pragma once

#include <functional>
#include <string>
#include <string_view>

typedef struct _SoupServer SoupServer;

namespace quillon::bench {

// Serves the files of one folder on http://localhost:<port>/ (127.0.0.1 and
// ::1, one port), approves every operation the desktop app asks about, and
// hands every other POST to a callback, on the thread that runs the default
// main context. Pages are only ever named by the bench itself.
class PageServer {
 public:
  static constexpr std::string_view kApprovalPath = "/api/desktop/authorized-operation";

  using PostHandler = std::function<void(std::string_view path, std::string_view body)>;

  PageServer(std::string folder, PostHandler on_post);
  PageServer(const PageServer&) = delete;
  PageServer& operator=(const PageServer&) = delete;
  ~PageServer();

  // "http://localhost:<port>/<page>"
  std::string url(std::string_view page) const;

  // For the server's request callback.
  void handle(std::string_view method, std::string_view path, std::string_view body,
              std::string& content_type, std::string& response, unsigned& status) const;

 private:
  std::string folder_;
  PostHandler on_post_;
  SoupServer* server_ = nullptr;
  unsigned port_ = 0;
};

}  // namespace quillon::bench
