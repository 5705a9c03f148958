#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::app {

// One forward-only schema step of a database the SQL service opens.
struct Migration {
  int64_t version = 0;
  std::string description;
  std::string_view sql;  // exact text; its checksum is recorded when applied
};

// The database URL under which the page opens the chat history.
inline constexpr std::string_view kChatDbUrl = "sqlite:corvane.db";

// The chat database's migrations in ascending version order. Their texts are
// the bytes of host/src/app/migrations/*.sql, embedded at build time.
const std::vector<Migration>& chat_migrations();

using Sha384Digest = std::array<unsigned char, 48>;

// SHA-384 (FIPS 180-4) of a byte string.
Sha384Digest sha384(std::string_view data);

}  // namespace corvane::app
