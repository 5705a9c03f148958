#include "updater/feed.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/updater/support.h"

namespace corvane::updater {
namespace {

Version v(const char* text) { return *parse_version(text); }

TEST(Version, ReadsOnlyStrictReleaseVersions) {
  for (const char* good : {"0.2.22", "1.0.0-rc.1", "1.0.0+build.7", "10.20.30-alpha-2.x+b"}) {
    EXPECT_TRUE(parse_version(good)) << good;
  }
  // Anything that could not serve as a folder name, or is not a version at all.
  for (const char* bad : {"", "1.2", "1.2.3.4", "01.2.3", "1.2.3-", "1.2.3-rc..1", "1.2.3-01", "1.2.3-../x",
                          "1.2.3+a/b", "1.2.x", " 1.2.3", "1.2.3 ", "v1.2.3", "-1.2.3"}) {
    EXPECT_FALSE(parse_version(bad)) << bad;
  }
}

TEST(Version, ComparesByPrecedence) {
  const std::vector<std::pair<const char*, const char*>> ascending = {
      {"0.2.22", "0.2.23"},      {"0.2.9", "0.2.10"},          {"0.9.0", "1.0.0"},
      {"1.0.0-rc.1", "1.0.0"},   {"1.0.0-alpha", "1.0.0-alpha.1"}, {"1.0.0-alpha.1", "1.0.0-beta"},
      {"1.0.0-2", "1.0.0-10"},   {"1.0.0-9", "1.0.0-a"},
  };
  for (const auto& [lo, hi] : ascending) {
    EXPECT_LT(compare(v(lo), v(hi)), 0) << lo << " < " << hi;
    EXPECT_GT(compare(v(hi), v(lo)), 0) << hi << " > " << lo;
  }
  EXPECT_EQ(compare(v("1.0.0+a"), v("1.0.0+b")), 0);
}

class Feed : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    key_ = new test::MinisignKey();
    test::TempDir dir;
    test::write_file((dir / "pkg").string(), "package");
    signature_ = test::base64(key_->sign((dir / "pkg").string(), "product:corvane-desktop"));
  }
  static void TearDownTestSuite() { delete key_; }

  static nlohmann::json feed(const std::string& version, const std::string& url) {
    return {{"version", version},
            {"notes", "Fixes."},
            {"pub_date", "2026-05-01T10:00:00Z"},
            {"platforms", {{"linux-x86_64", {{"url", url}, {"signature", signature_}}}}}};
  }
  static std::expected<std::optional<Offer>, std::string> read(const nlohmann::json& f, size_t max = 1 << 20) {
    return read_feed(f.dump(), "linux-x86_64", v("0.2.22"), max);
  }

  static inline test::MinisignKey* key_ = nullptr;
  static inline std::string signature_;
};

TEST_F(Feed, OffersANewerReleaseWithItsParsedSignature) {
  auto offer = read(feed("0.2.23", "https://downloads.example/desktop/corvane-0.2.23.tar.br"));
  ASSERT_TRUE(offer) << offer.error();
  ASSERT_TRUE(*offer);
  EXPECT_EQ((*offer)->version.text, "0.2.23");
  EXPECT_EQ((*offer)->notes, "Fixes.");
  EXPECT_EQ((*offer)->pub_date, "2026-05-01T10:00:00Z");
  EXPECT_EQ((*offer)->url, "https://downloads.example/desktop/corvane-0.2.23.tar.br");
  EXPECT_EQ((*offer)->signature.trusted_comment, "product:corvane-desktop");
  // A tag-style version is read too.
  EXPECT_TRUE(read(feed("v0.3.0", "https://d.example/p")).value());
}

TEST_F(Feed, OffersNothingThatIsNotNewer) {
  for (const char* version : {"0.2.22", "0.2.21", "0.1.99", "0.2.22-rc.1"}) {
    auto offer = read(feed(version, "https://d.example/p"));
    ASSERT_TRUE(offer) << version << ": " << offer.error();
    EXPECT_FALSE(*offer) << version;
  }
  auto other_platform = read_feed(feed("0.3.0", "https://d.example/p").dump(), "linux-aarch64", v("0.2.22"), 1 << 20);
  ASSERT_TRUE(other_platform);
  EXPECT_FALSE(*other_platform);
}

TEST_F(Feed, RefusesWhatCannotBeTrusted) {
  auto f = feed("0.2.23", "https://d.example/p");
  const struct {
    const char* what;
    nlohmann::json feed;
    const char* error;
  } cases[] = {
      {"http package URL", feed("0.2.23", "http://d.example/p"), "not an https URL"},
      {"no host", feed("0.2.23", "https:///p"), "not an https URL"},
      {"file URL", feed("0.2.23", "file:///tmp/p"), "not an https URL"},
      {"empty IPv6 host", feed("0.2.23", "https://[]/p"), "not an https URL"},
      {"colons as IPv6 host", feed("0.2.23", "https://[:::::]/p"), "not an https URL"},
      {"dots as host", feed("0.2.23", "https://../p"), "not an https URL"},
      {"hyphen as host", feed("0.2.23", "https://-/p"), "not an https URL"},
      {"unsafe version", feed("0.3.0-../../x", "https://d.example/p"), "not a release version"},
      {"no version", nlohmann::json{{"platforms", f["platforms"]}}, "names no version"},
      {"not an object", nlohmann::json::array(), "not a JSON object"},
      {"truncated signature",
       [&] {
         auto g = f;
         std::string sig = signature_;
         g["platforms"]["linux-x86_64"]["signature"] = sig.substr(0, sig.size() - 12);
         return g;
       }(),
       "signature"},
      {"signature not base64",
       [&] {
         auto g = f;
         g["platforms"]["linux-x86_64"]["signature"] = "%%%";
         return g;
       }(),
       "not base64"},
  };
  for (const auto& c : cases) {
    auto offer = read(c.feed);
    ASSERT_FALSE(offer) << c.what;
    EXPECT_NE(offer.error().find(c.error), std::string::npos) << c.what << ": " << offer.error();
  }
  const std::string body = f.dump();
  EXPECT_FALSE(read_feed(body, "linux-x86_64", v("0.2.22"), body.size() - 1));
  EXPECT_TRUE(read_feed(body, "linux-x86_64", v("0.2.22"), body.size()));
  // The parser would stop at a NUL byte and take the feed before it.
  for (const std::string& text : {body + std::string(1, '\0') + "garbage", body + std::string(1, '\0')}) {
    auto offer = read_feed(text, "linux-x86_64", v("0.2.22"), 1 << 20);
    ASSERT_FALSE(offer);
    EXPECT_EQ(offer.error(), "the update feed is not a JSON object");
  }
}

TEST(TrustedComment, MustNameProductPlatformAndVersionOnce) {
  const Release want{"corvane-desktop", "linux-x86_64", "0.2.23"};
  EXPECT_TRUE(check_trusted_comment(trusted_comment_for(want), want));
  EXPECT_TRUE(check_trusted_comment("timestamp:1700000000\tproduct:corvane-desktop platform:linux-x86_64 version:0.2.23",
                                    want));
  const struct {
    const char* comment;
    const char* error;
  } refused[] = {
      {"product:corvane-desktop platform:linux-x86_64 version:0.2.22", "version 0.2.22, not 0.2.23"},
      {"product:corvane-desktop platform:linux-aarch64 version:0.2.23", "platform linux-aarch64"},
      {"product:other platform:linux-x86_64 version:0.2.23", "product other"},
      {"product:corvane-desktop platform:linux-x86_64", "one version"},
      {"product:corvane-desktop platform:linux-x86_64 version:0.2.23 version:0.2.22", "one version"},
      {"timestamp:1700000000\tfile:corvane.tar.br\thashed", "one product"},
      {"", "one product"},
  };
  for (const auto& c : refused) {
    auto r = check_trusted_comment(c.comment, want);
    ASSERT_FALSE(r) << c.comment;
    EXPECT_NE(r.error().find(c.error), std::string::npos) << c.comment << ": " << r.error();
  }
}

}  // namespace
}  // namespace corvane::updater
