#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace corvane::manifest {

// A URL taken apart strictly: scheme://host[:port]/path?query#fragment, or an
// opaque one (mailto:, tel:). Scheme and host are lower-cased; the port is the
// scheme's default when none is written (http 80, https 443).
struct ParsedUrl {
  std::string scheme;
  bool has_authority = false;
  std::string host;
  std::optional<uint16_t> port;
  std::string rest;  // path, query and fragment, or the opaque part
};

// Refuses what it cannot read unambiguously: user info, spaces, control
// characters, backslashes, an empty host, a host that is neither a host name
// (DNS labels, underscores and internationalized text included) nor an IPv4 or
// bracketed IPv6 address, or a malformed port.
std::expected<ParsedUrl, std::string> parse_url(std::string_view text);

// Resolves "." and ".." without touching the file system; none for a path
// that is not absolute.
std::optional<std::string> normalize_path(std::string_view path);

// The folders that the scope variables stand for.
struct ScopeFolders {
  std::string home;                   // $HOME; scopes under it admit nothing when empty
  std::optional<std::string> config;  // $CONFIG, the XDG configuration folder
  static ScopeFolders from_platform();
};

// The service commands the page may call, from which window and origin, and
// with which paths and URLs. Built once; read-only afterwards.
class PermissionSet {
 public:
  struct Grant {
    bool local = true;  // the application's own pages
    std::vector<std::string> windows;
    std::vector<std::string> webviews;
    std::optional<uint64_t> scope;  // key into the command scopes
  };
  struct ScopeEntry {
    std::optional<std::string> path;  // resolved path pattern; "/**" suffix admits any depth below
    std::optional<ParsedUrl> url;     // "*" in host or rest admits any
  };
  struct Scope {
    std::vector<ScopeEntry> allow;
    std::vector<ScopeEntry> deny;
  };
  using Key = std::pair<std::string, std::string>;  // service, command

  explicit PermissionSet(const ScopeFolders& folders);

  // The set for this user, built on first use.
  static const PermissionSet& instance();

  // Whether the page in window `window_label` may call `service|command` with
  // the argument object `args`; the refusal's text otherwise. Scoped commands
  // are judged on their `path` or `url` (`clientConfig.url` for http|fetch).
  std::expected<void, std::string> check(std::string_view service, std::string_view command,
                                         std::string_view window_label, bool origin_is_app_own,
                                         const nlohmann::json& args) const;

  const std::map<Key, std::vector<Grant>>& allowed() const { return allowed_; }
  const std::map<Key, std::vector<Grant>>& denied() const { return denied_; }
  const std::map<uint64_t, Scope>& command_scopes() const { return command_scopes_; }
  const std::map<std::string, Scope>& service_scopes() const { return service_scopes_; }

 private:
  std::map<Key, std::vector<Grant>> allowed_;
  std::map<Key, std::vector<Grant>> denied_;
  std::map<uint64_t, Scope> command_scopes_;
  std::map<std::string, Scope> service_scopes_;
};

}  // namespace corvane::manifest
