#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/system.h"

// Where the daemon's local API listens and which token it expects, from the
// daemon's config.toml, its environment variables and its token file. Read
// afresh on every call; nothing is written.
namespace corvane::daemon {

struct NodeConnection {
  std::string base_url;
  std::optional<std::string> token;
  std::string data_dir;
  std::string token_path;
  std::string config_path;
  bool config_exists = false;
};

nlohmann::ordered_json to_json(const NodeConnection& connection);

NodeConnection resolve_node_connection(platform::System& sys);
NodeConnection resolve_node_connection();

// The whole text of the daemon's config.toml; empty when it is not a regular
// file. Fails with the system's text when it cannot be read, or with "stream
// did not contain valid UTF-8".
std::expected<std::string, std::string> read_daemon_config(platform::System& sys);
std::expected<std::string, std::string> read_daemon_config();

// config.toml's last modification in whole milliseconds since 1970; none when
// it is not a regular file or was modified before 1970.
std::optional<std::uint64_t> daemon_config_mtime(platform::System& sys);
std::optional<std::uint64_t> daemon_config_mtime();

}  // namespace corvane::daemon
