#pragma once

#include <string>

typedef struct _WebKitWebContext WebKitWebContext;

namespace quillon {

// Serves the packaged start page as app://localhost/index.html (and "/"),
// with the content policy as a response header; every other app:// URL is
// not found. Registers app:// as a secure scheme so the page is a secure
// context. The strings must outlive the context.
void register_app_scheme(WebKitWebContext* context, const std::string& start_page,
                         const std::string& content_policy);

}  // namespace quillon
