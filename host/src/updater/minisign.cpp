#include "updater/minisign.h"

#include <sodium.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace corvane::updater {

namespace {

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

bool sodium_ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

// Decodes standard base64 that must yield exactly `size` bytes.
bool decode_exact(std::string_view b64, uint8_t* out, size_t size) {
  if (b64.empty()) return false;
  std::vector<uint8_t> buf(size + 3);
  size_t len = 0;
  const char* end = nullptr;
  if (sodium_base642bin(buf.data(), buf.size(), b64.data(), b64.size(), nullptr, &len, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0) {
    return false;
  }
  if (end != b64.data() + b64.size() || len != size) return false;
  std::memcpy(out, buf.data(), size);
  return true;
}

// Lines of a file's text, a final line break allowed, "\r\n" read as "\n".
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

std::expected<void, std::string> check(const std::array<uint8_t, 64>& digest_or_empty, std::string_view message,
                                       bool use_digest, const Signature& sig, const PublicKey& key) {
  if (sig.key_id != key.key_id) {
    return std::unexpected("the package was signed with another key (" + key_id_text(sig.key_id) + ", expected " +
                           key_id_text(key.key_id) + ")");
  }
  const auto* msg = use_digest ? digest_or_empty.data() : reinterpret_cast<const unsigned char*>(message.data());
  const size_t msg_len = use_digest ? digest_or_empty.size() : message.size();
  if (crypto_sign_verify_detached(sig.signature.data(), msg, msg_len, key.key.data()) != 0) {
    return std::unexpected("the signature does not match the package");
  }
  std::vector<uint8_t> global(sig.signature.begin(), sig.signature.end());
  global.insert(global.end(), sig.trusted_comment.begin(), sig.trusted_comment.end());
  if (crypto_sign_verify_detached(sig.global_signature.data(), global.data(), global.size(), key.key.data()) != 0) {
    return std::unexpected("the signature's trusted comment was altered");
  }
  return {};
}

}  // namespace

std::string key_id_text(const KeyId& id) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (size_t i = id.size(); i-- > 0;) {
    out += hex[id[i] >> 4];
    out += hex[id[i] & 0xf];
  }
  // As the tool prints it: a number, without leading zeros.
  const size_t first = out.find_first_not_of('0');
  return first == std::string::npos ? "0" : out.substr(first);
}

std::expected<PublicKey, std::string> parse_public_key(std::string_view base64_of_file) {
  if (!sodium_ready()) return std::unexpected("the signature library failed to start");
  const std::string_view trimmed = base64_of_file.substr(0, base64_of_file.find_last_not_of(" \t\r\n") + 1);
  std::vector<char> text(trimmed.size());
  size_t len = 0;
  const char* end = nullptr;
  if (trimmed.empty() ||
      sodium_base642bin(reinterpret_cast<unsigned char*>(text.data()), text.size(), trimmed.data(), trimmed.size(),
                        nullptr, &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != trimmed.data() + trimmed.size()) {
    return std::unexpected("the public key is not base64");
  }
  const auto lines = lines_of(std::string_view(text.data(), len));
  if (lines.size() != 2 || !lines[0].starts_with(kUntrusted)) {
    return std::unexpected("the public key is not a minisign public-key file");
  }
  uint8_t raw[42];
  if (!decode_exact(lines[1], raw, sizeof raw)) return std::unexpected("the public key has the wrong length");
  if (raw[0] != 'E' || raw[1] != 'd') return std::unexpected("the public key is not an Ed25519 key");
  PublicKey key;
  std::memcpy(key.key_id.data(), raw + 2, 8);
  std::memcpy(key.key.data(), raw + 10, 32);
  return key;
}

std::expected<Signature, std::string> parse_signature(std::string_view file_text) {
  if (!sodium_ready()) return std::unexpected("the signature library failed to start");
  const auto lines = lines_of(file_text);
  if (lines.size() != 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted)) {
    return std::unexpected("the signature is not a minisign signature file");
  }
  uint8_t raw[74];
  if (!decode_exact(lines[1], raw, sizeof raw)) return std::unexpected("the signature has the wrong length");
  Signature sig;
  if (raw[0] == 'E' && raw[1] == 'D') {
    sig.prehashed = true;
  } else if (raw[0] == 'E' && raw[1] == 'd') {
    sig.prehashed = false;
  } else {
    return std::unexpected("the signature uses an unknown algorithm");
  }
  std::memcpy(sig.key_id.data(), raw + 2, 8);
  std::memcpy(sig.signature.data(), raw + 10, 64);
  sig.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  if (!decode_exact(lines[3], sig.global_signature.data(), sig.global_signature.size())) {
    return std::unexpected("the signature's global signature has the wrong length");
  }
  return sig;
}

std::expected<void, std::string> verify_bytes(std::string_view message, const Signature& signature,
                                              const PublicKey& key) {
  if (!sodium_ready()) return std::unexpected("the signature library failed to start");
  std::array<uint8_t, 64> digest{};
  if (signature.prehashed) {
    crypto_generichash(digest.data(), digest.size(), reinterpret_cast<const unsigned char*>(message.data()),
                       message.size(), nullptr, 0);
  }
  return check(digest, message, signature.prehashed, signature, key);
}

std::expected<void, std::string> verify_fd(int fd, const Signature& signature, const PublicKey& key,
                                           uint64_t max_bytes) {
  if (!sodium_ready()) return std::unexpected("the signature library failed to start");
  crypto_generichash_state state;
  crypto_generichash_init(&state, nullptr, 0, 64);
  std::string whole;  // the legacy form signs the file itself
  std::vector<unsigned char> buf(1 << 16);
  uint64_t total = 0;
  off_t offset = 0;
  while (true) {
    const ssize_t n = ::pread(fd, buf.data(), buf.size(), offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(std::string("reading the package failed: ") + std::strerror(errno));
    }
    if (n == 0) break;
    total += static_cast<uint64_t>(n);
    if (total > max_bytes) return std::unexpected("the package is larger than allowed");
    offset += n;
    if (signature.prehashed) crypto_generichash_update(&state, buf.data(), static_cast<size_t>(n));
    else whole.append(reinterpret_cast<const char*>(buf.data()), static_cast<size_t>(n));
  }
  std::array<uint8_t, 64> digest{};
  if (signature.prehashed) crypto_generichash_final(&state, digest.data(), digest.size());
  return check(digest, whole, signature.prehashed, signature, key);
}

}  // namespace corvane::updater
