// Writes the given number of bytes of ASCII text ('a') to standard output in
// 64 KiB writes, then exits: the command whose output the throughput
// benchmark streams. Exits with status 1 when a write fails (the reader went
// away).
//
//   stream_command_bench_producer BYTES

#include <unistd.h>

#include <array>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc != 2)
    return 2;
  unsigned long long left = std::strtoull(argv[1], nullptr, 10);
  std::array<char, 65536> text;
  text.fill('a');
  while (left > 0) {
    const std::size_t wanted = left < text.size() ? static_cast<std::size_t>(left) : text.size();
    const ssize_t written = ::write(STDOUT_FILENO, text.data(), wanted);
    if (written <= 0)
      return 1;
    left -= static_cast<unsigned long long>(written);
  }
  return 0;
}
