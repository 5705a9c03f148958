#include "updater/minisign.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sodium.h>
#include <unistd.h>

#include <fstream>

#include "core/updater/support.h"

namespace corvane::updater {
namespace {

// Replaces line `index` (0-based) of a signature file's text.
std::string with_line(const std::string& text, size_t index, const std::string& line) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    const size_t nl = text.find('\n', start);
    lines.push_back(text.substr(start, nl - start));
    start = nl == std::string::npos ? text.size() : nl + 1;
  }
  lines.at(index) = line;
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

std::string line(const std::string& text, size_t index) {
  size_t start = 0;
  for (size_t i = 0; i < index; ++i) start = text.find('\n', start) + 1;
  return text.substr(start, text.find('\n', start) - start);
}

std::expected<void, std::string> verify_file(const std::string& path, const std::string& sig_text,
                                             const std::string& pubkey_b64, uint64_t max = 1 << 20) {
  auto key = parse_public_key(pubkey_b64);
  if (!key) return std::unexpected(key.error());
  auto sig = parse_signature(sig_text);
  if (!sig) return std::unexpected(sig.error());
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  auto r = verify_fd(fd, *sig, *key, max);
  ::close(fd);
  return r;
}

class Signatures : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    key_ = new test::MinisignKey();
    other_ = new test::MinisignKey();
    dir_ = new test::TempDir();
    package_ = (*dir_ / "corvane.tar.br").string();
    test::write_file(package_, std::string(200000, 'x') + "the package");
    prehashed_ = key_->sign(package_, "product:corvane-desktop platform:linux-x86_64 version:0.2.23");
    legacy_ = key_->sign(package_, "product:corvane-desktop platform:linux-x86_64 version:0.2.23", true);
    tampered_ = (*dir_ / "tampered.tar.br").string();
    test::write_file(tampered_, std::string(200000, 'x') + "the packagf");
  }
  static void TearDownTestSuite() {
    delete key_;
    delete other_;
    delete dir_;
  }

  static inline test::MinisignKey* key_ = nullptr;
  static inline test::MinisignKey* other_ = nullptr;
  static inline test::TempDir* dir_ = nullptr;
  static inline std::string package_, tampered_, prehashed_, legacy_;
};

TEST_F(Signatures, AcceptsTheToolsPrehashedAndLegacyForms) {
  EXPECT_TRUE(parse_signature(prehashed_)->prehashed);
  EXPECT_FALSE(parse_signature(legacy_)->prehashed);
  for (const std::string* sig : {&prehashed_, &legacy_}) {
    auto r = verify_file(package_, *sig, key_->pubkey_base64());
    EXPECT_TRUE(r) << r.error();
    EXPECT_TRUE(test::minisign_accepts(*key_, package_, *sig));
    auto parsed = parse_signature(*sig);
    EXPECT_TRUE(verify_bytes(test::read_file(package_), *parsed, *parse_public_key(key_->pubkey_base64())));
  }
  // The key id reads as the tool prints it in the key file's comment.
  const std::string pub = test::read_file(key_->pubkey_path());
  EXPECT_NE(pub.find(key_id_text(parse_public_key(key_->pubkey_base64())->key_id)), std::string::npos);
}

TEST(KeyIdText, ReadsLittleEndianWithoutLeadingZeros) {
  EXPECT_EQ(key_id_text(KeyId{0xEF, 0xCD, 0xAB, 0x89, 0x67, 0x45, 0x23, 0x01}), "123456789ABCDEF");
  EXPECT_EQ(key_id_text(KeyId{0x10, 0, 0, 0, 0, 0, 0, 0xF0}), "F000000000000010");
  EXPECT_EQ(key_id_text(KeyId{}), "0");
}

TEST_F(Signatures, RefusesWhatTheToolRefuses) {
  const std::string other_key = other_->sign(package_, "product:corvane-desktop platform:linux-x86_64 version:0.2.23");
  const std::string sig_line = line(prehashed_, 1);
  // The same signature bytes under the legacy algorithm tag: a downgrade.
  std::string downgraded = with_line(prehashed_, 1, [&] {
    std::string raw(74, '\0');
    size_t len = 0;
    sodium_base642bin(reinterpret_cast<unsigned char*>(raw.data()), raw.size(), sig_line.data(), sig_line.size(),
                      nullptr, &len, nullptr, sodium_base64_VARIANT_ORIGINAL);
    raw[1] = 'd';
    return test::base64(raw);
  }());
  const struct {
    const char* what;
    std::string file;
    std::string sig;
    const char* error;
  } cases[] = {
      {"tampered package", tampered_, prehashed_, "does not match the package"},
      {"tampered package, legacy", tampered_, legacy_, "does not match the package"},
      {"signed with another key", package_, other_key, "another key"},
      {"tampered trusted comment", package_,
       with_line(prehashed_, 2, "trusted comment: product:corvane-desktop platform:linux-x86_64 version:9.9.9"),
       "trusted comment was altered"},
      {"algorithm downgraded", package_, downgraded, "does not match the package"},
      {"truncated signature line", package_, with_line(prehashed_, 1, sig_line.substr(0, sig_line.size() - 4)),
       "wrong length"},
      {"truncated global signature", package_, with_line(prehashed_, 3, line(prehashed_, 3).substr(0, 40)),
       "wrong length"},
      {"missing lines", package_, prehashed_.substr(0, prehashed_.find("trusted comment")), "not a minisign"},
  };
  for (const auto& c : cases) {
    auto r = verify_file(c.file, c.sig, key_->pubkey_base64());
    ASSERT_FALSE(r) << c.what;
    EXPECT_NE(r.error().find(c.error), std::string::npos) << c.what << ": " << r.error();
    EXPECT_FALSE(test::minisign_accepts(*key_, c.file, c.sig)) << c.what;
  }
}

TEST_F(Signatures, RefusesAnUnknownAlgorithmAndAMalformedKey) {
  const std::string sig_line = line(prehashed_, 1);
  std::string raw(74, '\0');
  size_t len = 0;
  sodium_base642bin(reinterpret_cast<unsigned char*>(raw.data()), raw.size(), sig_line.data(), sig_line.size(), nullptr,
                    &len, nullptr, sodium_base64_VARIANT_ORIGINAL);
  raw[0] = 'X';
  auto unknown = parse_signature(with_line(prehashed_, 1, test::base64(raw)));
  ASSERT_FALSE(unknown);
  EXPECT_NE(unknown.error().find("unknown algorithm"), std::string::npos);

  EXPECT_FALSE(parse_public_key(""));
  EXPECT_FALSE(parse_public_key("not base64!"));
  EXPECT_FALSE(parse_public_key(test::base64("untrusted comment: x\nRWQ=\n")));
  EXPECT_FALSE(parse_public_key(test::base64("no comment\n" + line(test::read_file(key_->pubkey_path()), 1) + "\n")));
}

TEST_F(Signatures, StopsReadingAPackageOverTheLimit) {
  auto r = verify_file(package_, prehashed_, key_->pubkey_base64(), 1000);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("larger than allowed"), std::string::npos);
}

}  // namespace
}  // namespace corvane::updater
