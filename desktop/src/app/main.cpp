#include <cstdio>
#include <string_view>

#include "app/app_identity.hpp"
#include "app/run_application.hpp"
#include "core/logging.hpp"

int main(int argc, char** argv) {
  // Answered before anything starts, so that package checks and scripts can
  // ask an installed copy which version it is without a display.
  if (argc == 2 && std::string_view(argv[1]) == "--version") {
    std::printf("quillon-desktop %.*s\n", static_cast<int>(quillon::kVersion.size()),
                quillon::kVersion.data());
    return 0;
  }
  quillon::log::init_logging();
  return quillon::run_application(argc, argv);
}
