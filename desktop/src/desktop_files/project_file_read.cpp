#include "desktop_files/project_file_read.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

#include "desktop_files/line_feeds.hpp"
#include "platform/file_tree.hpp"
#include "stream_utf8/utf8_scan.hpp"

namespace quillon {
namespace {

constexpr std::size_t kCountBlockBytes = 64 * 1024;
constexpr std::size_t kLineBufferBytes = 8 * 1024;
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

std::unexpected<ErrorText> os_failure(std::string_view prefix, const std::error_code& error) {
  return fail(std::string(prefix) + error.message());
}

std::size_t to_size(std::uint64_t value) {
  return static_cast<std::size_t>(
      std::min<std::uint64_t>(value, std::numeric_limits<std::size_t>::max()));
}

// Reads a file line by line through a fixed buffer. A line keeps its
// line feed; the last line of a file may lack one.
class LineReader {
 public:
  explicit LineReader(platform::OwnedFd file) : file_(std::move(file)) {}

  enum class Taken : std::uint8_t { none, whole, cut };

  // Passes over up to `count` lines without keeping them, counting their
  // line feeds a buffer at a time; returns how many it passed (fewer at the
  // end of the file, where a last line without a line feed counts too).
  platform::OsResult<std::uint64_t> skip_lines(std::uint64_t count) {
    std::uint64_t passed = 0;
    bool partial = false;  // inside a line that has not ended yet
    while (passed < count) {
      auto more = fill();
      if (!more)
        return std::unexpected(more.error());
      if (!*more)
        return partial ? passed + 1 : passed;
      const char* begin = buffer_.data() + position_;
      const std::size_t available = end_ - position_;
      const std::uint64_t feeds = count_line_feeds(begin, available);
      if (feeds < count - passed) {
        passed += feeds;
        partial = begin[available - 1] != '\n';
        position_ = end_;
        continue;
      }
      // The wanted line feed is in this buffer: find it.
      const char* at = begin;
      for (;;) {
        at = static_cast<const char*>(
                 std::memchr(at, '\n', available - static_cast<std::size_t>(at - begin))) +
             1;
        if (++passed == count)
          break;
      }
      position_ += static_cast<std::size_t>(at - begin);
      partial = false;
    }
    return passed;
  }

  // The next line into `line`, but at most `cap` bytes of it: `cut` when the
  // line is longer (the rest stays unread), `none` at the end of the file.
  platform::OsResult<Taken> take_line(std::string& line, std::size_t cap) {
    line.clear();
    for (;;) {
      auto more = fill();
      if (!more)
        return std::unexpected(more.error());
      if (!*more)
        return line.empty() ? Taken::none : Taken::whole;
      const char* begin = buffer_.data() + position_;
      const std::size_t available = end_ - position_;
      const auto* found = static_cast<const char*>(std::memchr(begin, '\n', available));
      const std::size_t length =
          found != nullptr ? static_cast<std::size_t>(found - begin) + 1 : available;
      if (length > cap - line.size()) {
        const std::size_t part = cap - line.size();
        line.append(begin, part);
        position_ += part;
        return Taken::cut;
      }
      line.append(begin, length);
      position_ += length;
      if (found != nullptr)
        return Taken::whole;
    }
  }

 private:
  // Makes bytes available; false at the end of the file.
  platform::OsResult<bool> fill() {
    if (position_ < end_)
      return true;
    auto got = platform::read_some(file_, buffer_);
    if (!got)
      return std::unexpected(got.error());
    position_ = 0;
    end_ = *got;
    return end_ > 0;
  }

  platform::OwnedFd file_;
  std::array<char, kLineBufferBytes> buffer_{};
  std::size_t position_ = 0;
  std::size_t end_ = 0;
};

struct ReadContent {
  std::string content;
  bool truncated = false;
};

Result<ReadContent> read_lines(const std::filesystem::path& path, std::uint64_t first,
                               std::optional<std::uint64_t> last, std::size_t limit) {
  auto file = platform::open_for_reading(path);
  if (!file)
    return os_failure("Open error: ", file.error());
  LineReader reader(std::move(*file));
  ReadContent read;
  std::string line;
  std::uint64_t number = 0;  // of the last line passed or taken
  for (;;) {
    if (number + 1 < first) {
      const std::uint64_t wanted = first - 1 - number;
      auto skipped = reader.skip_lines(wanted);
      if (!skipped)
        return os_failure("Read error: ", skipped.error());
      number += *skipped;
      if (*skipped < wanted)
        break;
      continue;
    }
    if (last && number + 1 > *last)
      break;
    // Room plus three bytes: enough to finish a character that starts
    // within the room, so the cut falls on the last boundary that fits.
    const std::size_t room = limit - std::min(limit, read.content.size());
    const std::size_t cap = room > std::numeric_limits<std::size_t>::max() - 3 ? room : room + 3;
    auto taken = reader.take_line(line, cap);
    if (!taken)
      return os_failure("Read error: ", taken.error());
    if (*taken == LineReader::Taken::none)
      break;
    ++number;
    if (read.content.size() >= limit ||
        !append_lossy_within(read.content, line, limit, *taken == LineReader::Taken::cut)) {
      read.truncated = true;
      break;
    }
  }
  return read;
}

}  // namespace

bool append_lossy_within(std::string& content, std::string_view bytes, std::size_t limit,
                         bool cut_short) {
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  std::size_t at = 0;
  while (at < bytes.size()) {
    const std::size_t room = limit - std::min(limit, content.size());
    const std::size_t run = stream_utf8::well_formed_prefix(data + at, bytes.size() - at);
    if (run > 0) {
      std::size_t fits = std::min(run, room);
      // Back to the start of the character that would straddle the limit.
      while (fits < run && fits > 0 && (data[at + fits] & 0xC0) == 0x80)
        --fits;
      content.append(bytes.data() + at, fits);
      if (fits < run)
        return false;
      at += run;
      continue;
    }
    const stream_utf8::Sequence sequence = stream_utf8::scan_sequence(data + at, bytes.size() - at);
    // The rest of a character cut off with the line is not ill-formed; it
    // just was not read.
    if (sequence.kind == stream_utf8::SequenceKind::kIncomplete && cut_short)
      return false;
    if (room < kReplacement.size())
      return false;
    content.append(kReplacement);
    at += sequence.length;
  }
  return !cut_short;
}

Result<std::uint64_t> count_file_lines(const std::filesystem::path& path) {
  auto file = platform::open_for_reading(path);
  if (!file)
    return os_failure("Open error: ", file.error());
  std::vector<char> block(kCountBlockBytes);
  std::uint64_t lines = 0;
  char last = '\n';  // an empty file counts no extra line
  for (;;) {
    auto got = platform::read_some(*file, block);
    if (!got)
      return os_failure("Read error: ", got.error());
    if (*got == 0)
      break;
    lines += count_line_feeds(block.data(), *got);
    last = block[*got - 1];
  }
  return last == '\n' ? lines : lines + 1;
}

Result<nlohmann::ordered_json> read_project_file(const FileReadRequest& request) {
  auto metadata = platform::file_metadata(request.path);
  if (!metadata)
    return os_failure("Metadata error: ", metadata.error());
  if (metadata->kind != platform::FileKind::regular)
    return fail("Selected path is not a file");

  const std::uint64_t start = request.range_start.value_or(0);  // 0: no start
  const std::optional<std::uint64_t> end = request.range_end;
  const std::uint64_t full_limit = request.max_full_bytes.value_or(kDefaultMaxFullBytes);
  const std::uint64_t result_limit = request.max_result_bytes.value_or(kDefaultMaxResultBytes);
  const std::uint64_t size = metadata->size;

  // Without a start the whole file is counted, even when it is too large
  // to be read whole: the answer then tells the page how many lines it has.
  const bool counted = start == 0 || size <= full_limit;
  std::uint64_t total = 0;
  if (counted) {
    auto lines = count_file_lines(request.path);
    if (!lines)
      return std::unexpected(lines.error());
    total = *lines;
  }

  nlohmann::ordered_json response;
  response["path"] = request.path;
  response["sizeBytes"] = size;
  response["totalLines"] = total;
  if (start == 0 && full_limit < size) {
    response["tooLarge"] = true;
    return response;
  }
  if (start != 0 && counted) {
    const std::string starting = std::to_string(start);
    if (end && *end < start) {
      return fail("Invalid range: start_line (" + starting + ") cannot be greater than end_line (" +
                  std::to_string(*end) + ").");
    }
    if (total >= start && end && *end > total) {
      return fail("Invalid end_line: " + std::to_string(*end) + ". File has " +
                  std::to_string(total) + " lines (1-indexed).");
    }
    if (total < start) {
      return fail("Invalid start_line: " + starting + ". File has " + std::to_string(total) +
                  " lines (1-indexed).");
    }
  }

  // Without a start every line is taken and the end is ignored.
  auto read = read_lines(request.path, start == 0 ? 1 : start, start == 0 ? std::nullopt : end,
                         to_size(result_limit));
  if (!read)
    return std::unexpected(read.error());
  response["startLine"] = start == 0 ? 1 : start;
  response["content"] = std::move(read->content);
  response["truncated"] = read->truncated;
  return response;
}

}  // namespace quillon
