// quillon-digest: reads one operation message (a JSON object) on standard
// input, removes `authorizationId` and `operationChannel` as the application
// does, and prints the operation digest, or with --canonical the canonical
// text that is hashed.

#include <iostream>
#include <iterator>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "authorization/authorized_message.hpp"
#include "authorization/canonical_json.hpp"
#include "core/result.hpp"

namespace {

constexpr std::string_view kUsage =
    "Usage: quillon-digest [--canonical]\n"
    "\n"
    "Reads one operation message (a JSON object) on standard input and prints\n"
    "the SHA-256 operation digest of its canonical form, after removing the\n"
    "members authorizationId and operationChannel.\n"
    "\n"
    "  --canonical  print the canonical form instead of the digest\n"
    "  --help       print this text\n";

enum class Output { kDigest, kCanonical };

quillon::Result<std::string> render(const std::string& input, Output output) {
  // Invalid JSON, invalid UTF-8 and trailing text are all refused; asked not
  // to throw, nlohmann's parser reports them as a discarded value. Its reader
  // takes a NUL byte for the end of the input, so text after one would be
  // ignored; no JSON text holds a raw NUL, so any is refused first.
  if (input.find('\0') != std::string::npos)
    return quillon::fail("Invalid Desktop operation");
  nlohmann::json message = nlohmann::json::parse(input, nullptr, false);
  if (message.is_discarded()) {
    return quillon::fail("Invalid Desktop operation");
  }
  auto authorized = quillon::authorization::authorized_message_from(std::move(message));
  if (!authorized) {
    return quillon::fail(std::move(authorized.error()));
  }
  return output == Output::kCanonical ? quillon::authorization::write_canonical_json(*authorized)
                                      : quillon::authorization::operation_digest(*authorized);
}

}  // namespace

int main(int argc, char** argv) {
  Output output = Output::kDigest;
  for (int index = 1; index < argc; ++index) {
    const std::string_view argument = argv[index];
    if (argument == "--help" || argument == "-h") {
      std::cout << kUsage;
      return 0;
    }
    if (argument == "--canonical") {
      output = Output::kCanonical;
      continue;
    }
    std::cerr << "quillon-digest: unknown argument " << argument << "\n\n" << kUsage;
    return 2;
  }
  std::string input{std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>()};
  if (std::cin.bad()) {
    std::cerr << "Invalid Desktop operation\n";
    return 1;
  }
  const auto rendered = render(input, output);
  if (!rendered) {
    std::cerr << rendered.error() << '\n';
    return 1;
  }
  std::cout << *rendered << '\n';
  std::cout.flush();
  return std::cout ? 0 : 1;
}
