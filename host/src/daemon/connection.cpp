/*
 * Works out how to reach the daemon's local API. The listen address and data folder come from
 * config.toml in the profile's .corvane folder, and environment variables then override them. The
 * token comes from CORV_TOKEN, or else from a file in the final data folder.
 * resolve_node_connection gathers all of this into a NodeConnection, which to_json reports, while
 * read_daemon_config and daemon_config_mtime give the raw file text and its modification time. The
 * overloads without parameters run against the real system.
 */
#include "daemon/connection.h"

#include <toml++/toml.h>

#include "daemon/common.h"
#include "platform/text.h"

namespace corvane::daemon {

using detail::join;

namespace {

std::string config_path_of(platform::System& sys) {
  return join(join(detail::profile_dir(sys.env), ".corvane"), "config.toml");
}

}  // namespace

nlohmann::ordered_json to_json(const NodeConnection& c) {
  nlohmann::ordered_json j;
  j["base_url"] = c.base_url;
  j["token"] = c.token ? nlohmann::ordered_json(*c.token) : nlohmann::ordered_json(nullptr);
  j["data_dir"] = c.data_dir;
  j["token_path"] = c.token_path;
  j["config_path"] = c.config_path;
  j["config_exists"] = c.config_exists;
  return j;
}

NodeConnection resolve_node_connection(platform::System& sys) {
  NodeConnection c;
  const std::string daemon_dir = join(detail::profile_dir(sys.env), ".corvane");
  c.config_path = config_path_of(sys);
  c.config_exists = sys.fs.is_regular_file(c.config_path);

  c.data_dir = daemon_dir;
  // These defaults stay when the config is missing, unreadable, not UTF-8 or malformed, or lacks
  // the keys.
  std::string listen = "127.0.0.1:7777";
  // Only a regular file is read: a pipe or a device could block or never end.
  if (c.config_exists) {
    auto text = sys.fs.read_file(c.config_path);
    if (text && platform::is_valid_utf8(*text)) {
      try {
        const toml::table doc = toml::parse(*text);
        // A key of the wrong type is skipped rather than treated as an error: data_dir = 5 keeps
        // the default folder.
        if (const auto* d = doc.get("data_dir"); d && d->as_string()) c.data_dir = d->as_string()->get();
        if (const auto* api = doc.get("local_api"); api && api->as_table()) {
          if (const auto* l = api->as_table()->get("listen"); l && l->as_string()) listen = l->as_string()->get();
        }
      } catch (const toml::parse_error&) {
        // One syntax error anywhere leaves both keys at their defaults.
      }
    }
  }
  // The environment wins over the file. Blank values count as unset.
  if (auto v = detail::env_not_blank(sys.env, "VANED_DATA_DIR")) c.data_dir = *v;
  if (auto v = detail::env_not_blank(sys.env, "VANED_LOCAL_API__LISTEN")) listen = *v;

  // The token path follows the final data folder, so VANED_DATA_DIR also moves where the token
  // file is looked for.
  c.token_path = join(c.data_dir, "local_api_token");
  // CORV_TOKEN is used untrimmed, while the file's token is trimmed: a file holding "abc\n" gives
  // "abc", and a file of only white space gives no token.
  if (auto v = detail::env_not_blank(sys.env, "CORV_TOKEN")) {
    c.token = *v;
  } else if (sys.fs.is_regular_file(c.token_path)) {
    auto text = sys.fs.read_file(c.token_path);
    if (text && platform::is_valid_utf8(*text)) {
      const std::string_view trimmed = platform::trim_unicode(*text);
      if (!trimmed.empty()) c.token = std::string(trimmed);
    }
  }

  if (const auto at = listen.find("0.0.0.0"); at != std::string::npos) listen.replace(at, 7, "127.0.0.1");
  c.base_url = "http://" + listen;
  return c;
}

std::expected<std::string, std::string> read_daemon_config(platform::System& sys) {
  const std::string path = config_path_of(sys);
  // A missing config, or a folder at that path, gives an empty text rather than an error.
  if (!sys.fs.is_regular_file(path)) return std::string();
  auto text = sys.fs.read_file(path);
  if (!text) return std::unexpected(text.error().text());
  if (!platform::is_valid_utf8(*text)) return std::unexpected(std::string("stream did not contain valid UTF-8"));
  return *text;
}

std::optional<std::uint64_t> daemon_config_mtime(platform::System& sys) {
  const auto info = sys.fs.stat(config_path_of(sys));
  if (!info || info->kind != platform::FileKind::Regular || info->mtime_ns < 0) return std::nullopt;
  // Negative times are filtered out first so the cast to unsigned cannot wrap. The division
  // truncates: 1'500'999'999 ns gives 1500 ms.
  return static_cast<std::uint64_t>(info->mtime_ns / 1'000'000);
}

NodeConnection resolve_node_connection() { return resolve_node_connection(platform::real_system()); }
std::expected<std::string, std::string> read_daemon_config() { return read_daemon_config(platform::real_system()); }
std::optional<std::uint64_t> daemon_config_mtime() { return daemon_config_mtime(platform::real_system()); }

}  // namespace corvane::daemon
