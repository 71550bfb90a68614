#include "signin/deep_link.hpp"

namespace quillon {

void handle_deep_link(AppContext&, std::string_view) {
  // This build completes no sign-in from a deep link: the caller has logged
  // the link's arrival, and nothing else happens.
}

}  // namespace quillon
