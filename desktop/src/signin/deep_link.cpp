#include "signin/deep_link.hpp"

namespace quillon {

void handle_deep_link(AppContext&, std::string_view) {
  // The sign-in callback is not wired yet: deep links are received and
  // logged by the caller, and nothing else happens.
}

}  // namespace quillon
