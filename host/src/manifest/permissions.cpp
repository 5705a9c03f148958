/*
 * Decides which service commands a page may call, from which window and origin, and with which
 * path or URL argument. Strict readers for URLs (host names, IPv4 and IPv6 addresses, ports) and
 * absolute paths feed both the building of scope entries from "$HOME"/"$CONFIG" and URL patterns
 * and the checks against them. The PermissionSet constructor fills the grant table and the
 * numbered and per-service scopes; instance builds it once from the platform's folders, and check
 * then looks up a grant, picks its scope and tests the command's `path` or `url` argument against
 * it.
 */
#include "manifest/permissions.h"

#include <algorithm>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "build_settings.h"
#include "platform/folders.h"
#include "platform/text.h"

namespace corvane::manifest {

namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
// ASCII only, so bytes of UTF-8 text pass through unchanged.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool is_hex(char c) { return is_digit(c) || (lower(c) >= 'a' && lower(c) <= 'f'); }

// Four decimal numbers up to 255, without leading zeros.
bool is_ipv4(std::string_view s) {
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (!s.starts_with('.')) return false;
      s.remove_prefix(1);
    }
    size_t n = 0;
    while (n < s.size() && n < 4 && is_digit(s[n])) ++n;
    if (n == 0 || n > 3 || (n > 1 && s[0] == '0') || std::stoi(std::string(s.substr(0, n))) > 255) return false;
    s.remove_prefix(n);
  }
  return s.empty();
}

// Eight groups of up to four hex digits, or fewer with one "::" standing for
// the rest; the last two may be written as an IPv4 address.
bool is_ipv6(std::string_view s) {
  int groups = 0;
  // A leading "::" is taken before the loop so the loop never meets an empty first piece.
  bool compressed = s.starts_with("::");
  if (compressed) s.remove_prefix(2);
  while (!s.empty()) {
    const auto colon = s.find(':');
    const std::string_view piece = s.substr(0, colon);
    if (colon == std::string_view::npos && piece.find('.') != std::string_view::npos) {
      if (!is_ipv4(piece)) return false;
      groups += 2;
      break;
    }
    if (piece.empty() || piece.size() > 4 || !std::all_of(piece.begin(), piece.end(), is_hex)) return false;
    ++groups;
    if (colon == std::string_view::npos) break;
    s.remove_prefix(colon + 1);
    // A colon right after a colon is the "::" gap; a second one anywhere is refused.
    if (s.starts_with(':')) {
      if (compressed) return false;
      compressed = true;
      s.remove_prefix(1);
    } else if (s.empty()) {
      return false;
    }
  }
  // The gap stands for at least one group, so at most seven may be written: "fe80::1" has two and
  // passes, while "::" alone has none and passes too.
  return compressed ? groups <= 7 : groups == 8;
}

int hex_value(char c) { return is_digit(c) ? c - '0' : lower(c) - 'a' + 10; }

// A label's non-ASCII text, written raw or percent-encoded as UTF-8 bytes (the
// form links take once escaped): whether it is well-formed. Percent-encoded
// ASCII is not taken: "%2e" would be read as a dot by one reader, not another.
bool is_non_ascii_text(std::string_view label) {
  std::string bytes;
  for (size_t i = 0; i < label.size(); ++i) {
    if (label[i] != '%') {
      bytes += label[i];
      continue;
    }
    if (i + 2 >= label.size() || !is_hex(label[i + 1]) || !is_hex(label[i + 2])) return false;
    const int value = hex_value(label[i + 1]) * 16 + hex_value(label[i + 2]);
    // Percent-encoded bytes below 0x80 are refused, so "%41" fails although "A" written raw would
    // pass.
    if (value < 0x80) return false;
    bytes += static_cast<char>(value);
    i += 2;
  }
  // Well-formed UTF-8 without C1 controls (U+0080 to U+009F, written C2 80 to C2 9F).
  for (size_t i = 0; i < bytes.size();) {
    const size_t n = platform::utf8_sequence_length(bytes, i);
    // A sequence length of zero is taken as malformed UTF-8.
    if (n == 0 || (n == 2 && static_cast<unsigned char>(bytes[i]) == 0xC2 &&
                   static_cast<unsigned char>(bytes[i + 1]) < 0xA0))
      return false;
    i += n;
  }
  return true;
}

// A host name as real URLs carry it: labels of letters, digits, hyphens (not at
// either end of a label) and underscores (service and bucket names have them),
// and a trailing dot at most. A label may also hold non-ASCII text, raw or
// percent-encoded as UTF-8: an internationalized name, which the browser turns
// into its xn-- form. An ASCII name keeps to the lengths of DNS (labels of 1 to
// 63, at most 253 in all); for an internationalized one those apply to that
// form. A last label that reads as a number would make the whole an IPv4
// address in a browser: not a name.
bool is_host_name(std::string_view s) {
  // One trailing dot is dropped before the labels are split; a second makes an empty last label
  // and fails.
  if (s.ends_with('.')) s.remove_suffix(1);
  if (s.empty()) return false;
  bool ascii = true;
  std::string_view label;
  // The test is <= so the text after the last dot is read as a label too; start then passes the
  // end and the loop stops.
  for (size_t start = 0; start <= s.size();) {
    const size_t end = std::min(s.find('.', start), s.size());
    label = s.substr(start, end - start);
    if (label.empty() || label.front() == '-' || label.back() == '-') return false;
    bool label_ascii = true;
    for (char c : label) {
      if (c == '%' || static_cast<unsigned char>(c) >= 0x80) label_ascii = false;
      else if (!is_alpha(c) && !is_digit(c) && c != '-' && c != '_') return false;
    }
    // The 63 limit applies to ASCII labels only; others are judged by their text alone.
    if (label_ascii ? label.size() > 63 : !is_non_ascii_text(label)) return false;
    ascii = ascii && label_ascii;
    start = end + 1;
  }
  // The 253 total is checked only when every label was ASCII.
  if (ascii && s.size() > 253) return false;
  // label still holds the last label: "host.123" and "host.0x1f" are refused, "host.0x1g" is a
  // name.
  const bool hex_number = (label.starts_with("0x") || label.starts_with("0X")) &&
                          std::all_of(label.begin() + 2, label.end(), is_hex);
  return !hex_number && !std::all_of(label.begin(), label.end(), is_digit);
}

std::optional<uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  return std::nullopt;
}

}  // namespace

std::expected<ParsedUrl, std::string> parse_url(std::string_view text) {
  auto bad = [](std::string why) { return std::unexpected("invalid url: " + why); };
  // Spaces, control characters, DEL and backslashes anywhere refuse the whole text before any part
  // is read.
  for (char c : text)
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f || c == '\\') return bad("unexpected character");

  const auto colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0 || !is_alpha(text[0])) return bad("no scheme");
  ParsedUrl url;
  for (char c : text.substr(0, colon)) {
    if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') return bad("bad scheme");
    // The scheme is stored lower-cased, so "HTTPS:" compares equal to "https:".
    url.scheme += lower(c);
  }
  std::string_view after = text.substr(colon + 1);
  const bool needs_host = url.scheme == "http" || url.scheme == "https" || url.scheme == "ws" || url.scheme == "wss";
  // Without "//", only schemes outside http, https, ws and wss are kept: the rest is opaque, no
  // host is set and port stays none.
  if (!after.starts_with("//")) {
    if (needs_host) return bad("no host");
    url.rest = std::string(after);
    return url;
  }
  url.has_authority = true;
  after.remove_prefix(2);
  const auto auth_end = after.find_first_of("/?#");
  std::string_view authority = after.substr(0, auth_end);
  url.rest = auth_end == std::string_view::npos ? "" : std::string(after.substr(auth_end));
  if (authority.find('@') != std::string_view::npos) return bad("user info is not accepted");

  std::string_view host = authority;
  std::string_view port;
  bool has_port = false;
  // A bracketed host keeps its brackets in host; only ":port" may follow the ']'.
  if (authority.starts_with('[')) {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return bad("bad host");
    host = authority.substr(0, close + 1);
    std::string_view tail = authority.substr(close + 1);
    if (!tail.empty()) {
      if (tail[0] != ':') return bad("bad host");
      has_port = true;
      port = tail.substr(1);
    }
    if (!is_ipv6(host.substr(1, host.size() - 2))) return bad("bad host");
  } else {
    // Unbracketed, the last colon starts the port, so "a.io:" reaches the port check with an empty
    // port and fails.
    if (const auto p = authority.rfind(':'); p != std::string_view::npos) {
      host = authority.substr(0, p);
      port = authority.substr(p + 1);
      has_port = true;
    }
    if (!host.empty() && !is_ipv4(host) && !is_host_name(host)) return bad("bad host");
  }
  if (host.empty() && needs_host) return bad("no host");
  for (char c : host) url.host += lower(c);

  if (has_port) {
    // At most five digits, so stoul cannot overflow; 65536 to 99999 fail next.
    if (port.empty() || port.size() > 5 || !std::all_of(port.begin(), port.end(), is_digit)) return bad("bad port");
    const unsigned long n = std::stoul(std::string(port));
    if (n > 65535) return bad("bad port");
    url.port = static_cast<uint16_t>(n);
  } else {
    url.port = default_port(url.scheme);
  }
  return url;
}

std::optional<std::string> normalize_path(std::string_view path) {
  // A path with a NUL byte is refused as well as a relative one.
  if (!path.starts_with('/') || path.find('\0') != std::string_view::npos) return std::nullopt;
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i < path.size()) {
    const auto next = std::min(path.find('/', i), path.size());
    std::string_view part = path.substr(i, next - i);
    if (part == "..") {
      // ".." at the root is dropped: "/../etc" gives "/etc".
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    i = next + 1;
  }
  std::string out;
  for (auto part : parts) {
    out += '/';
    out += part;
  }
  return out.empty() ? "/" : out;
}

ScopeFolders ScopeFolders::from_platform() { return {platform::home_dir(), platform::config_home()}; }

namespace {

using ScopeEntry = PermissionSet::ScopeEntry;

// "scheme:*", "scheme://*" or "scheme://host[:port]/*". A pattern that does not
// read is a fault of this build, reported when the set is built.
ScopeEntry url_entry(std::string_view pattern) {
  ParsedUrl url;
  if (pattern.ends_with("://*")) {
    url.scheme = std::string(pattern.substr(0, pattern.size() - 4));
    url.has_authority = true;
    url.host = "*";
    url.rest = "*";
  } else if (pattern.ends_with(":*") && pattern.find('/') == std::string_view::npos) {
    url.scheme = std::string(pattern.substr(0, pattern.size() - 2));
    url.rest = "*";
  } else if (pattern.ends_with("/*")) {
    auto parsed = parse_url(pattern.substr(0, pattern.size() - 1));
    if (!parsed || parsed->rest != "/") throw std::logic_error("bad url pattern " + std::string(pattern));
    url = *parsed;
    url.rest = "*";
  } else {
    throw std::logic_error("bad url pattern " + std::string(pattern));
  }
  // The entry holds only a URL, so path checks never match it.
  return {std::nullopt, url};
}

// "$HOME/..." or "$CONFIG/..."; admits nothing when the folder is unknown.
ScopeEntry path_entry(std::string_view pattern, const ScopeFolders& folders) {
  std::optional<std::string> base;
  std::string_view rest;
  if (pattern.starts_with("$HOME/")) {
    // An empty home leaves base unset, giving an entry with neither path nor URL, which admits
    // nothing.
    if (!folders.home.empty()) base = folders.home;
    // The cut keeps the leading slash: "$HOME/.x" becomes home + "/.x".
    rest = pattern.substr(5);
  } else if (pattern.starts_with("$CONFIG/")) {
    base = folders.config;
    rest = pattern.substr(7);
  } else {
    throw std::logic_error("bad path pattern " + std::string(pattern));
  }
  if (!base) return {};
  const bool deep = rest.ends_with("/**");
  if (deep) rest.remove_suffix(3);
  auto resolved = normalize_path(*base + std::string(rest));
  // A base that is not absolute yields an empty entry as well.
  if (!resolved) return {};
  return {*resolved + (deep ? "/**" : ""), std::nullopt};
}

bool admits(const ScopeEntry& entry, const std::string& path) {
  if (!entry.path) return false;
  const std::string& p = *entry.path;
  if (p.ends_with("/**")) {
    const std::string base = p.substr(0, p.size() - 2);  // keeps the slash
    return path.size() > base.size() && path.starts_with(base);
  }
  return path == p;
}

bool admits(const ScopeEntry& entry, const ParsedUrl& url) {
  if (!entry.url) return false;
  const ParsedUrl& p = *entry.url;
  if (p.scheme != url.scheme) return false;
  // A wildcard host ignores host, port and rest, but an opaque URL of that scheme does not match.
  if (p.host == "*") return url.has_authority;
  // Host and port must both match; ports carry scheme defaults, so an explicit default port still
  // matches.
  if (p.has_authority && (!url.has_authority || p.host != url.host || p.port != url.port)) return false;
  return p.rest == "*" || p.rest == url.rest;
}

struct ServiceGrants {
  const char* service;
  std::vector<const char*> commands;
};

}  // namespace

PermissionSet::PermissionSet(const ScopeFolders& folders) {
  const std::vector<ServiceGrants> plain = {
      {"app", {"bundle_type", "identifier", "name", "register_listener", "remove_listener",
               "supports_multiple_windows", "version", "shell_version"}},
      {"autostart", {"enable", "disable", "is_enabled"}},
      {"event", {"listen", "unlisten", "emit", "emit_to"}},
      {"fs", {"exists", "read_text_file"}},
      {"http", {"fetch", "fetch_send", "fetch_read_body", "fetch_cancel", "fetch_cancel_body"}},
      {"image", {"new", "from_bytes", "from_path", "rgba", "size"}},
      {"menu", {"new", "append", "prepend", "insert", "remove", "remove_at", "items", "get", "popup",
                "create_default", "set_as_app_menu", "set_as_window_menu", "text", "set_text", "is_enabled",
                "set_enabled", "set_accelerator", "set_as_windows_menu_for_nsapp", "set_as_help_menu_for_nsapp",
                "is_checked", "set_checked", "set_icon"}},
      {"notification", {"is_permission_granted", "request_permission", "notify", "register_action_types",
                        "register_listener", "cancel", "get_pending", "remove_active", "get_active",
                        "check_permissions", "show", "batch", "list_channels", "delete_channel", "create_channel",
                        "permission_state"}},
      {"opener", {"open_url", "open_path", "reveal_item_in_dir"}},
      {"path", {"resolve_directory", "resolve", "normalize", "join", "dirname", "extname", "basename",
                "is_absolute"}},
      {"process", {"restart"}},
      {"resources", {"close"}},
      {"sql", {"load", "execute", "select", "close"}},
      {"tray", {"new", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_tooltip", "set_title",
                "set_visible", "set_temp_dir_path", "set_icon_as_template", "set_icon_with_as_template",
                "set_show_menu_on_left_click"}},
      {"updater", {"check", "download", "install", "download_and_install"}},
      {"webview", {"get_all_webviews", "webview_position", "webview_size", "internal_toggle_devtools"}},
      {"window", {"get_all_windows", "scale_factor", "inner_position", "outer_position", "inner_size",
                  "outer_size", "is_fullscreen", "is_minimized", "is_maximized", "is_focused", "is_decorated",
                  "is_resizable", "is_maximizable", "is_minimizable", "is_closable", "is_visible", "is_enabled",
                  "title", "current_monitor", "primary_monitor", "monitor_from_point", "available_monitors",
                  "cursor_position", "theme", "is_always_on_top", "activity_name", "scene_identifier",
                  "internal_toggle_maximize", "start_dragging"}},
  };
  // Each number is a key into command_scopes_, all filled below: 1 the models folder, 2 and 3 the
  // assistant files, 4 to 8 the HTTP origins.
  const std::map<Key, uint64_t> scoped = {
      {{"opener", "open_path"}, 1},  {{"fs", "read_text_file"}, 2}, {{"fs", "exists"}, 3},
      {{"http", "fetch"}, 4},        {{"http", "fetch_cancel"}, 5}, {{"http", "fetch_send"}, 6},
      {{"http", "fetch_read_body"}, 7}, {{"http", "fetch_cancel_body"}, 8},
  };
  for (const auto& s : plain) {
    for (const char* c : s.commands) {
      Key key{s.service, c};
      // Every grant here is for the application's own pages, in window "main" only, with no
      // webviews.
      Grant grant{true, {"main"}, {}, std::nullopt};
      if (auto it = scoped.find(key); it != scoped.end()) grant.scope = it->second;
      allowed_[key].push_back(grant);
    }
  }
  // Granted twice by two permissions; a check reads the same with one.
  for (const Key& k : {Key{"opener", "open_url"}, Key{"opener", "reveal_item_in_dir"}, Key{"sql", "select"}})
    allowed_[k].push_back(allowed_[k].front());

  Scope models;
  // The folder itself, anything below it and one file beside it.
  for (const char* p : {"$HOME/.corvane/models", "$HOME/.corvane/models/**", "$HOME/.corvane/config.toml"})
    models.allow.push_back(path_entry(p, folders));
  command_scopes_[1] = models;
  Scope assistants;
  for (const char* p : {"$CONFIG/Claude/claude_desktop_config.json", "$HOME/.cursor/mcp.json", "$HOME/.claude.json"})
    assistants.allow.push_back(path_entry(p, folders));
  command_scopes_[2] = assistants;
  command_scopes_[3] = assistants;
  Scope http;
  for (const std::string& p : std::vector<std::string>{"http://localhost:7777/*", "http://127.0.0.1:7777/*",
                              std::string(build::kMeshOrigin) + "/*"})
    http.allow.push_back(url_entry(p));
  // Every http command gets the same scope, but check applies it only to fetch.
  for (uint64_t n = 4; n <= 8; ++n) command_scopes_[n] = http;
  Scope opener;
  for (const char* p : {"mailto:*", "tel:*", "http://*", "https://*"}) opener.allow.push_back(url_entry(p));
  // Used only for opener|open_url; open_path has scope 1 and reveal_item_in_dir none.
  service_scopes_["opener"] = opener;
}

const PermissionSet& PermissionSet::instance() {
  // A function-local static: built on the first call, once even with concurrent callers, reading
  // the platform's folders at that moment.
  static const PermissionSet set(ScopeFolders::from_platform());
  return set;
}

namespace {

// The argument a scoped command's scope governs: its `path` or `url`.
std::optional<std::string> scoped_argument(const nlohmann::json& args, std::string_view service,
                                           std::string_view command) {
  const nlohmann::json* holder = &args;
  const char* key = "path";
  if (service == "http") {
    // http commands carry the URL in clientConfig.url; open_url carries url; every other command
    // carries path.
    if (!args.is_object() || !args.contains("clientConfig")) return std::nullopt;
    holder = &args["clientConfig"];
    key = "url";
  } else if (command == "open_url") {
    key = "url";
  }
  // A missing or non-string value gives none, which check turns into a refusal.
  if (!holder->is_object() || !holder->contains(key) || !(*holder)[key].is_string()) return std::nullopt;
  return (*holder)[key].get<std::string>();
}

}  // namespace

std::expected<void, std::string> PermissionSet::check(std::string_view service, std::string_view command,
                                                      std::string_view window_label, bool origin_is_app_own,
                                                      const nlohmann::json& args) const {
  const std::string name = std::string(service) + "|" + std::string(command);
  const Key key{std::string(service), std::string(command)};
  auto it = allowed_.find(key);
  // A key in denied_ is refused even when it is also allowed.
  if (it == allowed_.end() || denied_.contains(key)) return std::unexpected(name + " not allowed");

  const Grant* kept = nullptr;
  for (const auto& g : it->second) {
    // The grant's origin must match the caller's; since every grant built here is local, a page of
    // another origin never finds one.
    if (g.local != origin_is_app_own) continue;
    const bool window_ok = std::find(g.windows.begin(), g.windows.end(), window_label) != g.windows.end();
    if (window_ok) {
      kept = &g;
      break;
    }
  }
  if (!kept) {
    if (!origin_is_app_own) return std::unexpected(name + " not allowed from a page of another origin");
    return std::unexpected(name + " not allowed on window `" + std::string(window_label) + "`");
  }

  // Requests already let through by fetch carry only their id.
  const bool on_request = service == "http" && command != "fetch";
  const Scope* scope = nullptr;
  // at() finds the key, as the constructor fills every number it hands out.
  if (kept->scope && !on_request) scope = &command_scopes_.at(*kept->scope);
  else if (auto s = service_scopes_.find(std::string(service)); s != service_scopes_.end() && command == "open_url")
    scope = &s->second;
  // No scope means no argument is looked at: the grant alone lets the call through.
  if (!scope) return {};

  // Arguments that failed to parse (a discarded value) count as a missing argument.
  const auto value = args.is_discarded() ? std::nullopt : scoped_argument(args, service, command);
  if (!value) return std::unexpected(name + " not allowed: its argument is missing");

  const bool wants_url = service == "http" || command == "open_url";
  bool passes = false;
  if (wants_url) {
    auto url = parse_url(*value);
    if (!url) return std::unexpected(name + " not allowed: " + url.error());
    // Passing needs some allow entry to admit and no deny entry to admit.
    passes = std::any_of(scope->allow.begin(), scope->allow.end(), [&](auto& e) { return admits(e, *url); }) &&
             std::none_of(scope->deny.begin(), scope->deny.end(), [&](auto& e) { return admits(e, *url); });
    if (!passes) return std::unexpected(name + " not allowed: the url is outside its scope");
  } else {
    // Normalizing first means ".." cannot climb out: "/h/.corvane/models/../../x" becomes "/x" and
    // fails the scope.
    auto path = normalize_path(*value);
    if (!path) return std::unexpected(name + " not allowed: the path is not absolute");
    passes = std::any_of(scope->allow.begin(), scope->allow.end(), [&](auto& e) { return admits(e, *path); }) &&
             std::none_of(scope->deny.begin(), scope->deny.end(), [&](auto& e) { return admits(e, *path); });
    if (!passes) return std::unexpected(name + " not allowed: the path is outside its scope");
  }
  return {};
}

}  // namespace corvane::manifest
