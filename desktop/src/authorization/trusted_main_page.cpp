/*
 * Refuses any other label before parsing the origin, then reduces a full URL to its origin for the
 * check.
 */
#include "authorization/trusted_main_page.hpp"

#include "authorization/desktop_origin.hpp"
#include "authorization/url_origin.hpp"

namespace quillon::authorization {

bool is_trusted_main_page(std::string_view label, std::string_view origin) {
  if (label != "main")
    return false;
  return is_allowed_desktop_origin(serialize_origin(origin));
}

}  // namespace quillon::authorization
