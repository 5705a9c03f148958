#include "manifest/embedded_files.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvane::manifest {
namespace {

// A small table like the generated one, compressed the same way.
class EmbeddedFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    add("/assets/index-abc.js", "console.log('hi')");
    add("/assets/lockup-x.png", std::string("\x89PNG\r\n\x1a\n", 8) + "rest");
    add("/index.html", "<!doctype html><title>Corvane</title>");
    add("/assets/index-def.css", "body{}");
    add("/docs/index.html", "<p>docs</p>");
    add("/about.html", "<p>about</p>");
    add("/blob", "\x89PNG\r\n\x1a\nxx");
    for (size_t i = 0; i < keys_.size(); ++i) {
      entries_.push_back({keys_[i].c_str(), reinterpret_cast<const unsigned char*>(blobs_[i].data()),
                          blobs_[i].size()});
    }
  }

  void add(const std::string& key, const std::string& raw) {
    size_t size = BrotliEncoderMaxCompressedSize(raw.size()) + 16;
    std::string out(size, '\0');
    ASSERT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, raw.size(),
                                      reinterpret_cast<const uint8_t*>(raw.data()), &size,
                                      reinterpret_cast<uint8_t*>(out.data())));
    out.resize(size);
    keys_.push_back(key);
    blobs_.push_back(out);
  }

  EmbeddedFiles files() const { return EmbeddedFiles(entries_); }

  std::vector<std::string> keys_, blobs_;
  std::vector<EmbeddedEntry> entries_;
};

TEST_F(EmbeddedFilesTest, FileBytesDecompressesExactKeysOnly) {
  auto f = files();
  EXPECT_EQ(f.file_bytes("/assets/index-abc.js"), "console.log('hi')");
  EXPECT_EQ(f.file_bytes("assets/index-abc.js"), std::nullopt);
  EXPECT_EQ(f.file_bytes("/INDEX.html"), std::nullopt);
  ASSERT_EQ(f.all_files().size(), 7u);
  EXPECT_EQ(f.all_files()[0].first, "/assets/index-abc.js");
}

TEST_F(EmbeddedFilesTest, PageHashesHoldOneCspSource) {
  auto f = files();
  for (const char* key : {"/index.html", "/nothing"}) {
    auto hashes = f.page_hashes(key);
    ASSERT_EQ(hashes.size(), 1u);
    EXPECT_EQ(hashes[0].size(), 53u);
    EXPECT_TRUE(hashes[0].starts_with("'sha256-"));
    EXPECT_TRUE(hashes[0].ends_with("'"));
  }
}

TEST_F(EmbeddedFilesTest, RequestPathsFindTheirFile) {
  auto f = files();
  struct Case {
    const char* path;
    const char* key;
    const char* type;
  };
  const Case cases[] = {
      {"/", "/index.html", "text/html"},
      {"", "/index.html", "text/html"},
      {"/index.html", "/index.html", "text/html"},
      {"/assets/index-abc.js", "/assets/index-abc.js", "text/javascript"},
      {"/assets/index-abc.js/", "/assets/index-abc.js", "text/javascript"},
      {"/assets/index%2Dabc.js", "/assets/index-abc.js", "text/javascript"},
      {"/assets%2Findex-def.css", "/assets/index-def.css", "text/css"},
      {"/assets\\index-def.css", "/assets/index-def.css", "text/css"},
      {"//assets//lockup-x.png", "/assets/lockup-x.png", "image/png"},
      {"/about", "/about.html", "text/html"},
      {"/docs", "/docs/index.html", "text/html"},
      {"/docs/", "/docs/index.html", "text/html"},
      {"/models", "/index.html", "text/html"},
      {"/%FF%FE", "/index.html", "text/html"},
      {"/blob", "/blob", "image/png"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(resolve_key(f, c.path), c.key);
    auto served = serve_path(f, c.path);
    EXPECT_EQ(served.status, 200);
    EXPECT_EQ(served.content_type, c.type);
    EXPECT_EQ(served.body, f.file_bytes(c.key));
  }
}

TEST(EmbeddedFilesErrors, UndecodableFileIsServedAs500) {
  static const unsigned char junk[] = {0xff, 0xff, 0xff, 0xff};
  const EmbeddedEntry entries[] = {{"/index.html", junk, sizeof junk}};
  EmbeddedFiles f(entries);
  auto served = serve_path(f, "/");
  EXPECT_EQ(served.status, 500);
  EXPECT_EQ(served.content_type, "text/plain");
  EXPECT_FALSE(served.body.empty());
}

}  // namespace
}  // namespace corvane::manifest
