#include "command_stdin/prepare_stdin.hpp"

#include "core/encoding.hpp"

namespace quillon::command_stdin {

Result<PreparedStdin> prepare(std::optional<std::string_view> stdin_text,
                              std::optional<std::string_view> stdin_encoding) {
  if (!stdin_text) {
    return PreparedStdin{};
  }
  const std::string_view text = *stdin_text;
  // The text limit comes before the encoding, so an over-long text with an
  // unknown encoding reports the limit.
  if (text.size() > kTextLimit) {
    return fail(std::string(kExceedsLimit));
  }
  const std::string_view encoding = stdin_encoding.value_or("utf8");
  std::vector<std::uint8_t> bytes;
  if (encoding == "utf8") {
    // Checked before copying; the outcome is the same as copying the text and
    // then applying the data limit.
    if (text.size() > kDataLimit) {
      return fail(std::string(kExceedsLimit));
    }
    bytes.assign(text.begin(), text.end());
  } else if (encoding == "base64") {
    Result<std::vector<std::uint8_t>> decoded = decode_base64_strict(text);
    if (!decoded) {
      return fail(std::string(kInvalidEncoding));
    }
    bytes = std::move(*decoded);
  } else {
    return fail(std::string(kInvalidEncoding));
  }
  if (bytes.size() > kDataLimit) {
    return fail(std::string(kExceedsLimit));
  }
  return PreparedStdin(std::move(bytes));
}

}  // namespace quillon::command_stdin
