#pragma once

#include <vector>

#include <benchmark/benchmark.h>

namespace quillon::bench {

// Sets Google Benchmark up with random interleaving: repetitions of a
// benchmark and of its baseline alternate, so that a change of load on a
// shared machine falls on both. A flag given on the command line comes later
// and wins.
inline void initialize_interleaved(int argc, char** argv) {
  std::vector<char*> arguments(argv, argv + argc);
  static char interleave[] = "--benchmark_enable_random_interleaving=true";
  arguments.insert(arguments.begin() + 1, interleave);
  int count = static_cast<int>(arguments.size());
  benchmark::Initialize(&count, arguments.data());
}

}  // namespace quillon::bench
