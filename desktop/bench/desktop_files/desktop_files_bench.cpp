// Line counting and ranged reads of project files, each against a baseline
// measured in the same run on the same file (kept in the page cache, so the
// figures are of the code, not of the disk):
//
//   - counting the lines of a 256 MiB file, against `wc -l` on it (goal: at
//     least 0.8 of its speed);
//   - reading 100 lines from the middle of the file with a range (the file
//     is larger than the full-read limit, so lines are not counted first),
//     against counting the lines up to that point in 64 KiB blocks (goal:
//     within 1.2 times its time).
//
// Afterwards the peak memory of a ranged read is measured in a child
// process for a small and for the large file: it does not grow with the
// file.
//
//   build/bench/desktop_files_bench [--benchmark_repetitions=N ...]

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "desktop_files/line_feeds.hpp"
#include "desktop_files/project_file_read.hpp"
#include "interleaved_benchmarks.hpp"
#include "median_reporter.hpp"

namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kLargeBytes = 256ull * 1024 * 1024;
constexpr std::uint64_t kSmallBytes = 1024 * 1024;
constexpr std::uint64_t kRangeLines = 100;

struct TestFile {
  fs::path path;
  std::uint64_t lines = 0;
  std::uint64_t line_feeds = 0;  // what wc -l counts
};

// Lines of varied length (20 to 140 bytes), like source code or logs.
TestFile make_file(const fs::path& path, std::uint64_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::string block;
  std::uint64_t lines = 0;
  std::uint64_t state = 0x9E3779B97F4A7C15ULL;
  std::uint64_t written = 0;
  char last = '\n';
  while (written < size) {
    block.clear();
    while (block.size() < (1 << 20)) {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      const std::size_t length = 20 + state % 121;
      block.append(length - 1, static_cast<char>('a' + state % 26));
      block += '\n';
      ++lines;
    }
    const std::uint64_t take = std::min<std::uint64_t>(block.size(), size - written);
    if (take < block.size()) {
      lines -= static_cast<std::uint64_t>(
          std::count(block.begin() + static_cast<std::ptrdiff_t>(take), block.end(), '\n'));
      if (take > 0 && block[take - 1] != '\n')
        ++lines;
    }
    out.write(block.data(), static_cast<std::streamsize>(take));
    written += take;
    last = block[take - 1];
  }
  return {path, lines, last == '\n' ? lines : lines - 1};
}

TestFile& large_file() {
  static TestFile file = [] {
    const fs::path folder =
        fs::temp_directory_path() / ("quillon-files-bench-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    TestFile made = make_file(folder / "large.txt", kLargeBytes);
    // Into the page cache once, so every measurement starts warm.
    (void)quillon::count_file_lines(made.path);
    return made;
  }();
  return file;
}

std::uint64_t middle_line() {
  return large_file().lines / 2;
}

void BM_CountLines(benchmark::State& state) {
  const TestFile& file = large_file();
  for (auto _ : state) {
    auto lines = quillon::count_file_lines(file.path);
    if (!lines || *lines != file.lines) {
      state.SkipWithError("wrong line count");
      return;
    }
    benchmark::DoNotOptimize(*lines);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kLargeBytes));
}

void BM_WcLines(benchmark::State& state) {
  const TestFile& file = large_file();
  const std::string command = "wc -l < '" + file.path.string() + "'";
  for (auto _ : state) {
    FILE* pipe = ::popen(command.c_str(), "r");
    unsigned long long lines = 0;
    const int scanned = pipe != nullptr ? std::fscanf(pipe, "%llu", &lines) : 0;
    if (pipe != nullptr)
      ::pclose(pipe);
    if (scanned != 1 || lines != file.line_feeds) {
      state.SkipWithError("wc -l failed");
      return;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kLargeBytes));
}

void BM_RangedRead(benchmark::State& state) {
  const TestFile& file = large_file();
  const std::uint64_t start = middle_line();
  quillon::FileReadRequest request{.path = file.path.string(),
                                   .range_start = start,
                                   .range_end = start + kRangeLines - 1,
                                   .max_full_bytes = 1};
  for (auto _ : state) {
    auto answer = quillon::read_project_file(request);
    if (!answer || (*answer)["truncated"].get<bool>()) {
      state.SkipWithError("ranged read failed");
      return;
    }
    benchmark::DoNotOptimize(answer);
  }
}

// Counts line feeds in 64 KiB blocks, with the same block counter as the
// line count, until the line before the range starts: the least any reader
// must do to find line N of a file.
void BM_CountToMiddle(benchmark::State& state) {
  const TestFile& file = large_file();
  const std::uint64_t wanted = middle_line() - 1;
  std::vector<char> block(64 * 1024);
  for (auto _ : state) {
    const int fd = ::open(file.path.c_str(), O_RDONLY | O_CLOEXEC);
    std::uint64_t lines = 0;
    while (lines < wanted) {
      const ssize_t got = ::read(fd, block.data(), block.size());
      if (got <= 0)
        break;
      const auto size = static_cast<std::size_t>(got);
      const std::uint64_t feeds = quillon::count_line_feeds(block.data(), size);
      if (lines + feeds < wanted) {
        lines += feeds;
        continue;
      }
      const char* at = block.data();
      while (lines < wanted) {
        at = static_cast<const char*>(
                 std::memchr(at, '\n', size - static_cast<std::size_t>(at - block.data()))) +
             1;
        ++lines;
      }
    }
    ::close(fd);
    benchmark::DoNotOptimize(lines);
  }
}

BENCHMARK(BM_CountLines)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WcLines)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RangedRead)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CountToMiddle)->Unit(benchmark::kMillisecond)->UseRealTime();

// The peak resident memory, in KiB, of a child that reads 100 lines from the
// middle of `file` with a range.
long ranged_read_peak_kib(const TestFile& file) {
  const pid_t child = ::fork();
  if (child == 0) {
    const std::uint64_t start = file.lines / 2;
    auto answer = quillon::read_project_file({.path = file.path.string(),
                                              .range_start = start,
                                              .range_end = start + kRangeLines - 1,
                                              .max_full_bytes = 1});
    ::_exit(answer ? 0 : 1);
  }
  int status = 0;
  rusage usage{};
  if (child < 0 || ::wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0)
    return -1;
  return usage.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 1) {
    static char repetitions[] = "--benchmark_repetitions=5";
    static char only_aggregates[] = "--benchmark_report_aggregates_only=true";
    static char* defaults[] = {argv[0], repetitions, only_aggregates, nullptr};
    argc = 3;
    argv = defaults;
  }
  quillon::bench::initialize_interleaved(argc, argv);
  quillon::bench::MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  const double count = reporter.median("BM_CountLines");
  const double wc = reporter.median("BM_WcLines");
  const double ranged = reporter.median("BM_RangedRead");
  const double to_middle = reporter.median("BM_CountToMiddle");
  const double gb = static_cast<double>(kLargeBytes) / 1e9;
  if (count > 0 && wc > 0) {
    std::printf(
        "\nline count, 256 MiB: %.1f ms (%.2f GB/s); wc -l %.1f ms (%.2f GB/s); "
        "speed ratio %.2f (goal >= 0.8)\n",
        count, gb / (count / 1000.0), wc, gb / (wc / 1000.0), wc / count);
  }
  if (ranged > 0 && to_middle > 0) {
    std::printf(
        "ranged read of %llu lines from the middle: %.1f ms; counting to that point "
        "%.1f ms; time ratio %.2f (goal <= 1.2)\n",
        static_cast<unsigned long long>(kRangeLines), ranged, to_middle, ranged / to_middle);
  }
  const fs::path folder = large_file().path.parent_path();
  const TestFile small = make_file(folder / "small.txt", kSmallBytes);
  std::printf("peak memory of a ranged read: %ld KiB on 1 MiB, %ld KiB on 256 MiB\n",
              ranged_read_peak_kib(small), ranged_read_peak_kib(large_file()));
  std::error_code ignored;
  fs::remove_all(folder, ignored);
  return reporter.failed() ? 1 : 0;
}
