/*
 * Checks how minisign keys and signatures are parsed and verified, using archives that the
 * minisign program has just signed. The fixture packs an archive for each test; a test signs it,
 * changes the archive, the key or the signature text, and passes the result through verify, which
 * yields the first error met. Most expectations name the exact error, because that shows which
 * check refused the input.
 */
#include "updates/minisign.hpp"

#include <fstream>

#include <gtest/gtest.h>

#include "release_fixture.hpp"
#include "temporary_folder.hpp"

namespace quillon {
namespace {

using testing::ReleaseKey;
using testing::TemporaryFolder;

// Archives signed by the real minisign tool with keys made for the test.
class MinisignSignature : public ::testing::Test {
 protected:
  // A skip here also keeps the test body from running. The key member is constructed earlier, so
  // its minisign command has already been tried by then, without effect if the tool is missing.
  void SetUp() override {
    if (auto missing = testing::release_tools_missing())
      GTEST_SKIP() << *missing;
    archive_ = folder_.path() / "quillon-desktop-1.0.5-linux-x86_64.tar.gz";
    testing::pack_archive(archive_, testing::install_tree("1.0.5"));
  }

  // The key is parsed before the signature, and the signature before the archive is read, so a bad
  // key setting is reported whatever the signature holds.
  Status verify(const std::string& signature_text, const std::string& key_setting) const {
    auto key = parse_minisign_public_key_file_base64(key_setting);
    if (!key)
      return fail(key.error());
    auto signature = parse_minisign_signature(signature_text);
    if (!signature)
      return fail(signature.error());
    return verify_minisign_file(archive_, *signature, *key);
  }

  // The declaration order matters: the key pair is created inside the folder, which must exist
  // first and be removed last.
  TemporaryFolder folder_{"quillon-minisign-"};
  ReleaseKey key_{folder_.path() / "key"};
  std::filesystem::path archive_;
};

TEST_F(MinisignSignature, BothVariantsOfTheToolVerify) {
  for (const bool legacy : {false, true}) {
    const std::string signature = key_.sign(archive_, legacy, "quillon-desktop 1.0.5 linux-x86_64");
    auto parsed = parse_minisign_signature(signature);
    ASSERT_TRUE(parsed) << parsed.error();
    // The tool's current format signs a hash of the file, while the legacy one signs the file's
    // own bytes.
    EXPECT_EQ(parsed->prehashed, !legacy);
    EXPECT_EQ(parsed->trusted_comment, "quillon-desktop 1.0.5 linux-x86_64");
    EXPECT_TRUE(verify(signature, key_.public_key_setting())) << "legacy " << legacy;
    // Base64 turns every started group of 3 bytes into 4 characters, so 152 characters stand for
    // 38 groups, a key file of 112 to 114 bytes.
    EXPECT_EQ(key_.public_key_setting().size(), 152u);
  }
}

TEST_F(MinisignSignature, AChangedArchiveOrAnotherKeyFails) {
  for (const bool legacy : {false, true}) {
    const std::string signature = key_.sign(archive_, legacy, "quillon-desktop 1.0.5");
    // Another key pair: its id differs, so the signature is refused before
    // any cryptography.
    const ReleaseKey other(folder_.path() / ("other" + std::to_string(legacy)));
    EXPECT_EQ(verify(signature, other.public_key_setting()).error(),
              "signature was made with another key");
    // One byte of the archive appended.
    std::ofstream(archive_, std::ios::binary | std::ios::app) << 'x';
    EXPECT_EQ(verify(signature, key_.public_key_setting()).error(),
              "signature verification failed");
    // Undoes the appended byte. The next round signs again, so the new archive need not match the
    // old one byte for byte.
    testing::pack_archive(archive_, testing::install_tree("1.0.5"));
  }
}

TEST_F(MinisignSignature, AnotherKeyWithTheSameIdFails) {
  // The same key id with another key's bytes: the signatures do not verify.
  const std::string signature = key_.sign(archive_, false, "quillon-desktop 1.0.5");
  const ReleaseKey other(folder_.path() / "other");
  auto mine = parse_minisign_public_key_file_base64(key_.public_key_setting());
  auto theirs = parse_minisign_public_key_file_base64(other.public_key_setting());
  ASSERT_TRUE(mine && theirs);
  // Copying the id gets past the comparison of key ids, so the refusal has to come from the
  // signature check itself.
  theirs->key_id = mine->key_id;
  auto parsed = parse_minisign_signature(signature);
  ASSERT_TRUE(parsed);
  EXPECT_FALSE(verify_minisign_file(archive_, *parsed, *theirs));
}

TEST_F(MinisignSignature, AChangedTrustedCommentFails) {
  std::string signature = key_.sign(archive_, false, "quillon-desktop 1.0.5 linux-x86_64");
  const std::size_t at = signature.find("1.0.5 linux");
  ASSERT_NE(at, std::string::npos);
  // The replacement has the same length, and the archive is untouched, so its own signature still
  // verifies. What fails is the second signature, which covers the comment.
  signature.replace(at, 5, "9.9.9");
  EXPECT_EQ(verify(signature, key_.public_key_setting()).error(),
            "trusted comment signature verification failed");
}

TEST_F(MinisignSignature, ACutOrMalformedSignatureFileIsRefused) {
  const std::string signature = key_.sign(archive_, false, "quillon-desktop 1.0.5");
  // Searching from size - 2 skips the newline that ends the file and finds the one before the last
  // line. In "a\nb\n" the search starts at index 2 and finds index 1, so last_line + 1 is where
  // "b" begins.
  const std::size_t last_line = signature.rfind('\n', signature.size() - 2);
  for (const std::string& text : {
           signature.substr(0, last_line + 1),         // the global signature missing
           signature.substr(0, last_line + 20),        // cut inside it
           signature.substr(0, signature.size() / 3),  // cut inside the signature
           std::string(),
           signature + "one line too many\n",
       }) {
    EXPECT_FALSE(verify(text, key_.public_key_setting())) << text;
  }
}

TEST_F(MinisignSignature, AnEmptyOrMalformedKeySettingIsAClearError) {
  // The signature is a good one, so each error below comes from the key setting alone.
  const std::string signature = key_.sign(archive_, false, "c");
  EXPECT_EQ(verify(signature, "").error(), "this build has no update key");
  EXPECT_EQ(verify(signature, "not base64!").error(), "update key is not valid base64");
  // The bare key line instead of the whole file.
  EXPECT_EQ(verify(signature, "RWTF0hEYdiHHvB9gSXjKzeWgpZ1tvlRmZ/UoosJUKFDblMKuDFFrepA5").error(),
            "update key is not a public-key file");
}

}  // namespace
}  // namespace quillon
