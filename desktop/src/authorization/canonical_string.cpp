#include "authorization/canonical_string.hpp"

namespace quillon::authorization {
namespace {

bool needs_escape(unsigned char byte) {
  return byte < 0x20 || byte == '"' || byte == '\\';
}

void append_escape(std::string& out, unsigned char byte) {
  switch (byte) {
    case '"':
      out.append("\\\"");
      return;
    case '\\':
      out.append("\\\\");
      return;
    case '\b':
      out.append("\\b");
      return;
    case '\t':
      out.append("\\t");
      return;
    case '\n':
      out.append("\\n");
      return;
    case '\f':
      out.append("\\f");
      return;
    case '\r':
      out.append("\\r");
      return;
    default: {
      static constexpr char kHex[] = "0123456789abcdef";
      const char escape[] = {'\\', 'u', '0', '0', kHex[byte >> 4], kHex[byte & 0x0f]};
      out.append(escape, sizeof escape);
    }
  }
}

}  // namespace

void append_canonical_string(std::string& out, std::string_view text) {
  out.push_back('"');
  // Runs of bytes that need no escape are copied in one piece; escapes are
  // rare in operation messages, so this keeps the common case a plain copy.
  std::size_t run_start = 0;
  for (std::size_t index = 0; index < text.size(); ++index) {
    const auto byte = static_cast<unsigned char>(text[index]);
    if (needs_escape(byte)) {
      out.append(text.substr(run_start, index - run_start));
      append_escape(out, byte);
      run_start = index + 1;
    }
  }
  out.append(text.substr(run_start));
  out.push_back('"');
}

}  // namespace quillon::authorization
