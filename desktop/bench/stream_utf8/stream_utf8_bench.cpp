// Throughput of StreamUtf8Decoder fed in 4096-byte chunks (the read size of
// streamed commands), against memcpy of the same chunks in the same run. A streamed
// command's output is copied at least once anyway, so memcpy is the floor the
// decoder is compared with. After the benchmarks, a table gives for each input
// the ratio decoder throughput / memcpy throughput.
//
//   build/bench/stream_utf8_bench [--benchmark_repetitions=N ...]

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "stream_utf8/stream_utf8_decoder.hpp"

namespace {

constexpr std::size_t kChunk = 4096;
// Small enough to stay in the first-level cache, as a freshly read pipe buffer
// is, so neither side is measured against main memory.
constexpr std::size_t kInputSize = 32 * 1024;

using Bytes = std::vector<std::uint8_t>;

// A fixed generator, so every run measures the same bytes.
std::uint64_t next_random(std::uint64_t& state) {
  state ^= state << 13;
  state ^= state >> 7;
  state ^= state << 17;
  return state;
}

Bytes ascii_input() {
  static const std::string kLine =
      "2024-05-01T12:00:00Z INFO build step 42/97: compiling src/module.cpp -O2 -g\n";
  Bytes bytes;
  while (bytes.size() < kInputSize) {
    bytes.insert(bytes.end(), kLine.begin(), kLine.end());
  }
  bytes.resize(kInputSize);
  return bytes;
}

// Text with 1-, 2-, 3- and 4-byte characters in the proportions of real
// multilingual output; about half of its bytes are not ASCII. Chunks cut
// characters in two, so the carry path runs too.
Bytes mixed_input() {
  static const std::vector<std::string> kPhrases = {
      "Résumé naïve café, déjà vu. ",
      "Привет, мир! Съешь же ещё этих мягких французских булок. ",
      "日本語のテキストと中文字符。",
      "Ελληνικά γράμματα. ",
      "emoji \xF0\x9F\x98\x80\xF0\x9F\x9A\x80 and math \xF0\x9D\x94\xB8. ",
      "plain ASCII words between them; ",
      "€ 12,50 · ± 3 °C → ok ✓\n",
  };
  Bytes bytes;
  std::uint64_t state = 0x9E3779B97F4A7C15ULL;
  while (bytes.size() < kInputSize) {
    const std::string& phrase = kPhrases[next_random(state) % kPhrases.size()];
    bytes.insert(bytes.end(), phrase.begin(), phrase.end());
  }
  bytes.resize(kInputSize);
  return bytes;
}

// Uniformly random bytes: about half are ASCII and most of the rest are
// ill-formed, so the output is mostly replacement characters.
Bytes invalid_input() {
  Bytes bytes(kInputSize);
  std::uint64_t state = 0x2545F4914F6CDD1DULL;
  for (auto& byte : bytes) {
    byte = static_cast<std::uint8_t>(next_random(state) >> 56);
  }
  return bytes;
}

void decode_chunks(benchmark::State& state, const Bytes& input) {
  std::size_t produced = 0;
  for (auto _ : state) {
    quillon::StreamUtf8Decoder decoder;
    for (std::size_t at = 0; at < input.size(); at += kChunk) {
      const std::size_t length = std::min(kChunk, input.size() - at);
      std::optional<std::string> text =
          decoder.decode(std::span<const std::uint8_t>(input.data() + at, length));
      produced += text ? text->size() : 0;
      benchmark::DoNotOptimize(text);
    }
    std::optional<std::string> last = decoder.finish();
    benchmark::DoNotOptimize(last);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
  state.counters["out_per_in"] =
      static_cast<double>(produced) / static_cast<double>(state.iterations() * input.size());
}

void copy_chunks(benchmark::State& state, const Bytes& input) {
  // On the heap like the decoder's texts: the copy's speed depends on where
  // the destination lies relative to the source, and a stack buffer would move
  // with every run's address layout.
  const std::unique_ptr<std::uint8_t[]> destination(new std::uint8_t[kChunk + 1]);
  for (auto _ : state) {
    for (std::size_t at = 0; at < input.size(); at += kChunk) {
      const std::size_t length = std::min(kChunk, input.size() - at);
      std::memcpy(destination.get(), input.data() + at, length);
      benchmark::DoNotOptimize(destination.get());
      benchmark::ClobberMemory();
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
}

// The least any decoder that returns an owned text per chunk does: allocate
// the text and copy the chunk into it (and free it again).
void copy_chunks_to_strings(benchmark::State& state, const Bytes& input) {
  for (auto _ : state) {
    for (std::size_t at = 0; at < input.size(); at += kChunk) {
      const std::size_t length = std::min(kChunk, input.size() - at);
      std::string text(reinterpret_cast<const char*>(input.data() + at), length);
      benchmark::DoNotOptimize(text);
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
}

// Prints the usual console table and remembers each benchmark's throughput
// (the median when there are repetitions) for the ratio table.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      const bool single = run.run_type == Run::RT_Iteration;
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      auto rate = run.counters.find("bytes_per_second");
      if ((single || median) && rate != run.counters.end() && !run.error_occurred) {
        const std::string name = run.run_name.function_name;
        if (median || !has_median_[name]) {
          throughput_[name] = rate->second.value;
        }
        has_median_[name] = has_median_[name] || median;
      }
    }
  }

  void print_ratios(const std::vector<std::string>& inputs) const {
    std::printf("\n%-8s %15s %15s %15s %16s %16s\n", "input", "decoder MB/s", "memcpy MB/s",
                "string MB/s", "decoder/memcpy", "decoder/string");
    for (const std::string& input : inputs) {
      const double decoded = rate("decode/" + input);
      const double copied = rate("memcpy/" + input);
      const double strings = rate("string/" + input);
      if (decoded == 0 || copied == 0) {
        continue;
      }
      std::printf("%-8s %15.0f %15.0f %15.0f %16.3f %16.3f\n", input.c_str(), decoded / 1e6,
                  copied / 1e6, strings / 1e6, decoded / copied,
                  strings == 0 ? 0.0 : decoded / strings);
    }
    std::fflush(stdout);
  }

 private:
  double rate(const std::string& name) const {
    auto found = throughput_.find(name);
    return found == throughput_.end() ? 0.0 : found->second;
  }

  std::map<std::string, double> throughput_;
  std::map<std::string, bool> has_median_;
};

}  // namespace

int main(int argc, char** argv) {
  static const std::map<std::string, Bytes> inputs = {
      {"ascii", ascii_input()}, {"mixed", mixed_input()}, {"invalid", invalid_input()}};
  const std::vector<std::string> order = {"ascii", "mixed", "invalid"};
  for (const std::string& name : order) {
    const Bytes& input = inputs.at(name);
    benchmark::RegisterBenchmark(("decode/" + name).c_str(), [&input](benchmark::State& state) {
      decode_chunks(state, input);
    });
    benchmark::RegisterBenchmark(("memcpy/" + name).c_str(),
                                 [&input](benchmark::State& state) { copy_chunks(state, input); });
    benchmark::RegisterBenchmark(("string/" + name).c_str(), [&input](benchmark::State& state) {
      copy_chunks_to_strings(state, input);
    });
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return 1;
  }
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_ratios(order);
  benchmark::Shutdown();
  return 0;
}
