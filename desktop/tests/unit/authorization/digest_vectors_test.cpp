// Checks the shared digest vectors, which the server side checks as well, so
// both sides hash every operation in these files to the same digest.

#include <fstream>
#include <set>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "authorization/authorized_message.hpp"
#include "authorization/canonical_json.hpp"
#include "authorization/operation_digest.hpp"

namespace quillon::authorization {
namespace {

nlohmann::json load_vectors() {
  std::ifstream file(QUILLON_FIXTURES_DIR "/operation_digest_vectors.json");
  return nlohmann::json::parse(file);
}

TEST(DigestVectors, EveryVectorHasItsCanonicalFormAndDigest) {
  const nlohmann::json vectors = load_vectors();
  ASSERT_TRUE(vectors.is_array());
  ASSERT_GE(vectors.size(), 20u);
  std::set<std::string> names;
  for (const auto& vector : vectors) {
    const std::string name = vector.at("name");
    SCOPED_TRACE(name);
    EXPECT_TRUE(names.insert(name).second) << "duplicate vector name";
    const std::string canonical = vector.at("canonical");
    const std::string digest = vector.at("digest");

    // The canonical text is the SHA-256 input, independently of the writer.
    EXPECT_EQ(sha256_hex(canonical).value(), digest);

    auto authorized =
        authorized_message_from(nlohmann::json::parse(vector.at("operation").get<std::string>()));
    ASSERT_TRUE(authorized.has_value());
    EXPECT_EQ(write_canonical_json(*authorized).value(), canonical);
    EXPECT_EQ(operation_digest(*authorized).value(), digest);
  }
}

TEST(DigestVectors, Sha256MatchesKnownAnswers) {
  EXPECT_EQ(sha256_hex("").value(),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc").value(),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
}  // namespace quillon::authorization
