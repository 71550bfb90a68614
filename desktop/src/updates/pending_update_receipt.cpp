#include "updates/pending_update_receipt.hpp"

#include <cstdint>
#include <set>
#include <span>
#include <system_error>

#include <nlohmann/json.hpp>

#include "platform/file.hpp"
#include "updates/version.hpp"

namespace quillon {
namespace {

using json = nlohmann::json;

// Reads the receipt's object without building it: remembers the two text
// members, refuses a repeated key at the top level, and bounds the nesting
// of members it ignores.
class ReceiptReader : public nlohmann::json_sax<json> {
 public:
  bool null() override { return value(); }
  bool boolean(bool) override { return value(); }
  bool number_integer(number_integer_t) override { return value(); }
  bool number_unsigned(number_unsigned_t) override { return value(); }
  bool number_float(number_float_t, const string_t&) override { return value(); }
  bool binary(binary_t&) override { return value(); }
  bool string(string_t& text) override {
    if (depth_ == 1 && key_ == "from")
      from_ = text;
    else if (depth_ == 1 && key_ == "target")
      target_ = text;
    else
      return value();
    return true;
  }
  bool start_object(std::size_t) override { return enter(); }
  bool end_object() override { return leave(); }
  bool start_array(std::size_t) override { return enter(); }
  bool end_array() override { return leave(); }
  bool key(string_t& name) override {
    if (depth_ == 1) {
      if (!seen_.insert(name).second)
        return false;
      key_ = name;
    }
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

  std::optional<PendingUpdateReceipt> receipt() const {
    if (!from_ || !target_)
      return std::nullopt;
    return PendingUpdateReceipt{*from_, *target_};
  }

 private:
  // A value other than the two texts: fine inside the object, not as the
  // whole document, and `from` or `target` of another type is refused.
  bool value() const {
    return depth_ >= 1 && !(depth_ == 1 && (key_ == "from" || key_ == "target"));
  }
  bool enter() {
    if (depth_ == 0 && started_)
      return false;
    if (depth_ == 1 && (key_ == "from" || key_ == "target"))
      return false;
    started_ = true;
    return ++depth_ <= 16;
  }
  bool leave() {
    --depth_;
    return true;
  }

  std::size_t depth_ = 0;
  bool started_ = false;
  std::string key_;
  std::set<std::string> seen_;
  std::optional<std::string> from_;
  std::optional<std::string> target_;
};

}  // namespace

std::string serialize_pending_update(const PendingUpdateReceipt& receipt) {
  nlohmann::ordered_json object;
  object["from"] = receipt.from;
  object["target"] = receipt.target;
  return object.dump();
}

std::optional<PendingUpdateReceipt> parse_pending_update(std::string_view text) {
  // The parser takes a NUL byte for the end of the input and skips a
  // byte-order mark; a receipt has neither.
  if (text.starts_with("\xEF\xBB\xBF") || text.find('\0') != std::string_view::npos)
    return std::nullopt;
  ReceiptReader reader;
  try {
    if (!json::sax_parse(text, &reader, json::input_format_t::json, /*strict=*/true))
      return std::nullopt;
  } catch (const std::exception&) {
    return std::nullopt;
  }
  auto receipt = reader.receipt();
  if (!receipt || !is_receipt_version(receipt->from) || !is_receipt_version(receipt->target) ||
      receipt->from == receipt->target) {
    return std::nullopt;
  }
  return receipt;
}

Status write_pending_update(const std::filesystem::path& data_dir,
                            const PendingUpdateReceipt& receipt) {
  if (!is_receipt_version(receipt.from) || !is_receipt_version(receipt.target) ||
      receipt.from == receipt.target) {
    return fail(std::string(kInvalidUpdateVersion));
  }
  std::error_code error;
  std::filesystem::create_directories(data_dir, error);
  if (error)
    return fail(std::string(kReceiptFolderFailed));
  const std::string text = serialize_pending_update(receipt);
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(text.data()),
                                            text.size());
  if (!platform::write_file_atomically(data_dir / kPendingUpdateFileName, bytes,
                                       {.prefix = ".update-", .suffix = ".tmp"})) {
    return fail(std::string(kReceiptWriteFailed));
  }
  return {};
}

}  // namespace quillon
