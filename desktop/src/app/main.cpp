#include "core/logging.hpp"
#include "app/run_application.hpp"

int main(int argc, char** argv) {
  quillon::log::init_logging();
  return quillon::run_application(argc, argv);
}
