#include "shell/document_binding.hpp"

#include <gtest/gtest.h>

namespace quillon {
namespace {

using Standing = DocumentBinding::Standing;

const std::string kA(32, 'a');
const std::string kB(32, 'b');
const std::string kC(32, 'c');
const std::string kLocal = "http://localhost:3000";

TEST(DocumentBinding, ServesOnlyTheCommittedDocumentThatIntroducedItself) {
  DocumentBinding binding;
  EXPECT_FALSE(binding.introduce(kA, kLocal)) << "nothing committed yet";
  binding.load_started();
  binding.load_committed(kLocal);
  EXPECT_EQ(binding.standing(kA, kLocal), Standing::stranger) << "not introduced yet";
  EXPECT_FALSE(binding.introduce(kA, "http://localhost:3001")) << "another origin";
  EXPECT_TRUE(binding.introduce(kA, kLocal));
  EXPECT_FALSE(binding.introduce(kB, kLocal)) << "one document at a time";
  binding.load_finished();
  EXPECT_EQ(binding.current(), kA);
  EXPECT_EQ(binding.standing(kA, kLocal), Standing::current);
  EXPECT_EQ(binding.standing(kB, kLocal), Standing::stranger);
  EXPECT_EQ(binding.standing(kA, "http://127.0.0.1:3000"), Standing::stranger);
}

// A load that has begun makes the document on screen a page of the past,
// until the load commits (the document is gone) or ends without committing
// (the document stays and is current again). A redirect in between changes
// nothing: the committed origin moves only at the commit.
TEST(DocumentBinding, ALoadSupersedesTheDocumentUntilItCommitsOrEnds) {
  DocumentBinding binding;
  binding.load_committed(kLocal);
  ASSERT_TRUE(binding.introduce(kA, kLocal));
  binding.load_started();
  EXPECT_EQ(binding.standing(kA, kLocal), Standing::superseded);
  binding.load_finished();
  EXPECT_EQ(binding.standing(kA, kLocal), Standing::current);

  binding.load_started();
  binding.load_committed("http://localhost:3001");
  EXPECT_EQ(binding.standing(kA, kLocal), Standing::stranger);
  EXPECT_EQ(binding.current(), "");
  EXPECT_FALSE(binding.introduce(kB, kLocal)) << "the old origin";
  EXPECT_TRUE(binding.introduce(kB, "http://localhost:3001"));
  EXPECT_EQ(binding.standing(kB, "http://localhost:3001"), Standing::current);
}

TEST(DocumentBinding, AReplacedDocumentNeverComesBack) {
  DocumentBinding binding;
  binding.load_committed(kLocal);
  ASSERT_TRUE(binding.introduce(kA, kLocal));
  binding.load_committed(kLocal);  // same origin, new document
  EXPECT_FALSE(binding.introduce(kA, kLocal)) << "a late introduction of the old one";
  EXPECT_EQ(binding.standing(kA, kLocal), Standing::stranger);
  EXPECT_TRUE(binding.introduce(kC, kLocal));
  // A page without the bridge never introduces itself: nothing is served.
  binding.load_committed("http://127.0.0.1:3000");
  EXPECT_EQ(binding.standing(kC, kLocal), Standing::stranger);
  EXPECT_EQ(binding.current(), "");
}

// The web view may hand over a new document's first messages before it
// reports the commit: while a load is pending, a document that is neither
// the current one nor a replaced one may be the next, and is held rather
// than dropped; after the commit it is judged like any other.
TEST(DocumentBinding, ADocumentAheadOfItsCommitMayBeTheNext) {
  DocumentBinding binding;
  binding.load_committed(kLocal);
  ASSERT_TRUE(binding.introduce(kA, kLocal));
  EXPECT_FALSE(binding.may_be_next(kB)) << "no load pending";
  binding.load_started();
  EXPECT_FALSE(binding.introduce(kB, "http://localhost:3001"));
  EXPECT_TRUE(binding.may_be_next(kB));
  EXPECT_FALSE(binding.may_be_next(kA)) << "the current document is not the next";
  binding.load_committed("http://localhost:3001");
  EXPECT_FALSE(binding.may_be_next(kB)) << "the commit was reported";
  EXPECT_TRUE(binding.introduce(kB, "http://localhost:3001"));
  binding.load_started();
  EXPECT_FALSE(binding.may_be_next(kA)) << "a replaced document";
}

TEST(PageOrigin, IsTheOriginABrowserGivesTheDocument) {
  const struct {
    const char* url;
    std::optional<std::string> origin;
  } cases[] = {
      {"http://localhost:3000/#/t/1#2", "http://localhost:3000"},
      {"http://LOCALHOST:80/a|b?c={1}", "http://localhost"},
      {"https://quillon.app:443/x", "https://quillon.app"},
      {"https://quillon.app:8443/x", "https://quillon.app:8443"},
      {"http://[::1]:5173/", "http://[::1]:5173"},
      {"app://localhost/index.html", "app://localhost"},
      {"about:blank", std::nullopt},
      {"", std::nullopt},
      {"http://a b/", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(page_origin(c.url), c.origin) << c.url;
}

}  // namespace
}  // namespace quillon
