/*
 * Sets up logging, then returns the application's result as exit status.
 */
#include "core/logging.hpp"
#include "lib/run_application.hpp"

int main(int argc, char** argv) {
  quillon::log::init_logging();
  return quillon::run_application(argc, argv);
}
