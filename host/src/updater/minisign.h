#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace corvane::updater {

using KeyId = std::array<uint8_t, 8>;

struct PublicKey {
  KeyId key_id{};
  std::array<uint8_t, 32> key{};
};

struct Signature {
  bool prehashed = false;  // "ED": over the BLAKE2b-512 hash of the file; "Ed": over the file itself
  KeyId key_id{};
  std::array<uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<uint8_t, 64> global_signature{};  // over `signature` followed by the trusted comment
};

// The base64 text of a public-key file: an untrusted comment line, then the
// key line ("Ed", the key id and the Ed25519 key).
std::expected<PublicKey, std::string> parse_public_key(std::string_view base64_of_file);

// The text of a signature file: untrusted comment, signature line, trusted
// comment, global signature. Algorithms and lengths are checked exactly.
std::expected<Signature, std::string> parse_signature(std::string_view file_text);

// Checks `signature` for the bytes of the open file `fd` (read from its start)
// against `key`: equal key ids, the file's signature and the global signature
// over the trusted comment. `max_bytes` bounds what is read.
std::expected<void, std::string> verify_fd(int fd, const Signature& signature, const PublicKey& key,
                                           uint64_t max_bytes);

// The same for bytes in memory.
std::expected<void, std::string> verify_bytes(std::string_view message, const Signature& signature,
                                              const PublicKey& key);

// The key id as minisign prints it: upper-case hex, without leading zeros.
std::string key_id_text(const KeyId& id);

}  // namespace corvane::updater
