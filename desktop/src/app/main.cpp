#include "app/run_application.hpp"
#include "core/logging.hpp"

int main(int argc, char** argv) {
  quillon::log::init_logging();
  return quillon::run_application(argc, argv);
}
