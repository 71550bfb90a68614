#include "lifecycle_diagnostics/lifecycle_receipt.hpp"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <span>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/file.hpp"

namespace quillon {
namespace {

using json = nlohmann::json;

constexpr std::string_view kVersionKey = "version";
constexpr std::string_view kLaunchIdKey = "launchId";
constexpr std::string_view kCleanExitKey = "cleanExit";
constexpr std::string_view kTerminationKey = "webProcessTermination";
constexpr std::int64_t kFormatVersion = 1;
constexpr std::size_t kLaunchIdLength = 32;

bool is_launch_id(std::string_view text) {
  return text.size() == kLaunchIdLength && std::ranges::all_of(text, [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

// Follows the parser's events for one flat object and refuses, as early as
// possible, anything that is not one: the DOM parser would quietly keep the
// last of two equal keys, which the receipt format forbids.
class StrictReceiptReader : public nlohmann::json_sax<json> {
 public:
  bool null() override { return false; }
  bool boolean(bool value) override {
    if (!at_value(kCleanExitKey))
      return false;
    clean_exit_ = value;
    return true;
  }
  bool number_integer(number_integer_t value) override {
    if (!at_value(kVersionKey))
      return false;
    version_ = value;
    return true;
  }
  bool number_unsigned(number_unsigned_t value) override {
    if (!at_value(kVersionKey))
      return false;
    // Anything above the format version is rejected later; clamping keeps
    // huge values from wrapping into a valid one.
    version_ = static_cast<std::int64_t>(std::min<number_unsigned_t>(value, 1'000'000));
    return true;
  }
  bool number_float(number_float_t, const string_t&) override { return false; }
  bool string(string_t& value) override {
    if (at_value(kLaunchIdKey)) {
      launch_id_ = value;
      return true;
    }
    if (at_value(kTerminationKey)) {
      termination_ = web_process_termination_from_name(value);
      return termination_.has_value();
    }
    return false;
  }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override {
    if (opened_)
      return false;
    opened_ = true;
    return true;
  }
  bool key(string_t& name) override {
    if (name != kVersionKey && name != kLaunchIdKey && name != kCleanExitKey &&
        name != kTerminationKey) {
      return false;
    }
    if (std::ranges::find(seen_, name) != seen_.end())
      return false;
    seen_.push_back(name);
    current_key_ = name;
    return true;
  }
  bool end_object() override {
    closed_ = true;
    return true;
  }
  bool start_array(std::size_t) override { return false; }
  bool end_array() override { return false; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

  std::optional<LifecycleReceipt> receipt() const {
    if (!closed_ || seen_.size() != 4 || !version_ || !launch_id_ || !clean_exit_ ||
        !termination_) {
      return std::nullopt;
    }
    if (*version_ != kFormatVersion || !is_launch_id(*launch_id_))
      return std::nullopt;
    return LifecycleReceipt{.launch_id = *launch_id_,
                            .clean_exit = *clean_exit_,
                            .web_process_termination = *termination_};
  }

 private:
  // A value is only allowed directly inside the object, right after its key.
  bool at_value(std::string_view key) {
    if (!opened_ || closed_ || current_key_ != key)
      return false;
    current_key_.clear();
    return true;
  }

  bool opened_ = false;
  bool closed_ = false;
  std::string current_key_;
  std::vector<std::string> seen_;
  std::optional<std::int64_t> version_;
  std::optional<std::string> launch_id_;
  std::optional<bool> clean_exit_;
  std::optional<WebProcessTermination> termination_;
};

constexpr PreviousRun kUnknown{.exit = PreviousExit::unknown,
                               .web_process_termination = WebProcessTermination::unknown};
constexpr PreviousRun kNone{.exit = PreviousExit::none,
                            .web_process_termination = WebProcessTermination::none};

// Removes an unusable receipt. Only a file or a link is removed: a directory
// in the receipt's place stays, and this run's receipt then cannot be written.
PreviousRun discard(const std::filesystem::path& path) {
  platform::remove_file_quietly(path);
  return kUnknown;
}

}  // namespace

std::string serialize_receipt(const LifecycleReceipt& receipt) {
  nlohmann::ordered_json object;
  object[kVersionKey] = kFormatVersion;
  object[kLaunchIdKey] = receipt.launch_id;
  object[kCleanExitKey] = receipt.clean_exit;
  object[kTerminationKey] = web_process_termination_name(receipt.web_process_termination);
  return object.dump();
}

std::optional<LifecycleReceipt> parse_receipt(std::string_view text) {
  // The parser skips a byte-order mark silently, and takes a NUL byte for
  // the end of the input (so `{...}\0garbage` would pass); the format has
  // neither.
  if (text.starts_with("\xEF\xBB\xBF") || text.find('\0') != std::string_view::npos)
    return std::nullopt;
  StrictReceiptReader reader;
  try {
    if (!json::sax_parse(text, &reader, json::input_format_t::json, /*strict=*/true)) {
      return std::nullopt;
    }
  } catch (const std::exception&) {
    return std::nullopt;
  }
  return reader.receipt();
}

PreviousRun read_previous_receipt(const std::optional<std::filesystem::path>& data_dir) {
  if (!data_dir)
    return kUnknown;
  const std::filesystem::path path = *data_dir / kReceiptFileName;

  // Only a plain file of this program's size is read: a link, a folder, a
  // pipe or a device (which could block the read) is not a receipt.
  const auto text = platform::read_small_file(path, kMaxReceiptBytes, platform::FollowLinks::no);
  if (!text) {
    if (text.error() == std::errc::no_such_file_or_directory)
      return kNone;
    return discard(path);
  }
  const std::optional<LifecycleReceipt> receipt = parse_receipt(*text);
  if (!receipt)
    return discard(path);

  std::error_code error;
  if (!std::filesystem::remove(path, error) || error)
    return kUnknown;
  return PreviousRun{.exit = receipt->clean_exit ? PreviousExit::clean : PreviousExit::unclean,
                     .web_process_termination = receipt->web_process_termination};
}

bool write_receipt(const LifecycleDiagnostics& diagnostics, bool clean_exit,
                   WebProcessTermination web_process_termination) {
  const auto& data_dir = diagnostics.data_dir();
  if (!data_dir)
    return false;
  std::error_code error;
  std::filesystem::create_directories(*data_dir, error);
  if (error)
    return false;

  const std::string text = serialize_receipt({.launch_id = diagnostics.launch_id(),
                                              .clean_exit = clean_exit,
                                              .web_process_termination = web_process_termination});
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(text.data()),
                                            text.size());
  return platform::write_file_atomically(*data_dir / kReceiptFileName, bytes,
                                         {.prefix = ".native-lifecycle-", .suffix = ".tmp"})
      .has_value();
}

}  // namespace quillon
