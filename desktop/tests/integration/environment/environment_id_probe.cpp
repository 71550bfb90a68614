// Asks for the environment identifier once, the way the command does, and
// prints "ok <identifier>" or "error <text>". It first reads its standard
// input to the end, so a test can hold several probes at that point and
// release them all at the same moment by closing the pipe.
#include <cstdio>
#include <iostream>

#include "environment/environment_id.hpp"

int main() {
  while (std::getchar() != EOF) {
  }
  const auto identifier = quillon::environment_id();
  if (identifier) {
    std::cout << "ok " << *identifier << std::endl;
  } else {
    std::cout << "error " << identifier.error() << std::endl;
  }
  return 0;
}
