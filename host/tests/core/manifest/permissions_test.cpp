#include "manifest/permissions.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "build_settings.h"

namespace corvane::manifest {
namespace {

const PermissionSet& set() {
  static const PermissionSet s({"/home/ada", std::string("/home/ada/.config")});
  return s;
}

nlohmann::json args_with(const char* key, const std::string& value) { return nlohmann::json{{key, value}}; }
nlohmann::json fetch_args(const std::string& url) {
  return nlohmann::json{{"clientConfig", {{"method", "GET"}, {"url", url}, {"headers", nlohmann::json::array()}}}};
}
const nlohmann::json kNoArgs = nlohmann::json::object();

TEST(PermissionSet, HoldsTheGrantedCommandsAndScopes) {
  size_t grants = 0;
  for (const auto& [key, list] : set().allowed()) grants += list.size();
  EXPECT_EQ(set().allowed().size(), 131u);
  EXPECT_EQ(grants, 134u);
  EXPECT_TRUE(set().denied().empty());
  EXPECT_EQ(set().command_scopes().size(), 8u);
  EXPECT_EQ(set().service_scopes().size(), 1u);
  EXPECT_TRUE(set().service_scopes().contains("opener"));
  for (const auto& [key, list] : set().allowed())
    for (const auto& g : list) {
      EXPECT_TRUE(g.local);
      EXPECT_EQ(g.windows, std::vector<std::string>{"main"});
    }
}

TEST(PermissionSet, RefusesCommandsOutsideTheSetOtherWindowsAndRemotePages) {
  struct Case {
    const char* service;
    const char* command;
    const char* window;
    bool own;
    bool allowed;
  };
  const Case cases[] = {
      {"app", "version", "main", true, true},
      {"sql", "select", "main", true, true},
      {"window", "start_dragging", "main", true, true},
      {"process", "restart", "main", true, true},
      {"process", "exit", "main", true, false},
      {"deep-link", "get_current", "main", true, false},
      {"fs", "write_text_file", "main", true, false},
      {"fs", "read_file", "main", true, false},
      {"fs", "remove", "main", true, false},
      {"shell", "execute", "main", true, false},
      {"app", "version", "other", true, false},
      {"app", "version", "Main", true, false},
      {"app", "version", "main", false, false},
      {"sql", "execute", "main", false, false},
      {"node_connection", "", "main", true, false},
  };
  for (const auto& c : cases) {
    auto r = set().check(c.service, c.command, c.window, c.own, kNoArgs);
    EXPECT_EQ(r.has_value(), c.allowed) << c.service << "|" << c.command << " " << c.window << " " << c.own;
  }
  EXPECT_EQ(set().check("process", "exit", "main", true, kNoArgs).error(), "process|exit not allowed");
  EXPECT_EQ(set().check("app", "version", "other", true, kNoArgs).error(), "app|version not allowed on window `other`");
}

TEST(PermissionSet, HttpFetchIsLimitedToTheDaemonPortAndTheMesh) {
  const std::string mesh = build::kMeshOrigin;
  const std::pair<std::string, bool> cases[] = {
      {"http://127.0.0.1:7777/api/v1/status", true},
      {"http://localhost:7777/api/v1/events?token=abc#x", true},
      {"http://LOCALHOST:7777/", true},
      {"http://localhost:7777", true},
      {mesh + "/v1/models", true},
      {mesh + ":443/v1/models", true},
      {"http://127.0.0.1:7778/api/v1/status", false},
      {"http://127.0.0.1/api/v1/status", false},
      {"https://127.0.0.1:7777/api/v1/status", false},
      {"http://127.0.0.2:7777/", false},
      {"http://localhost.:7777/", false},
      // Host names that parse (underscores, internationalized text) name no loopback host.
      {"http://local_host:7777/", false},
      {"http://localhost_:7777/", false},
      {"http://_localhost:7777/", false},
      {"http://127.0.0_1:7777/", false},
      {"http://l%C3%B6calhost:7777/", false},
      {"http://l\xC3\xB6" "calhost:7777/", false},
      {"http://%EF%BD%8Cocalhost:7777/", false},  // a fullwidth letter, which a browser would map to "l"
      {"http://user@127.0.0.1:7777/", false},
      {"http://127.0.0.1:7777@evil.example/", false},
      {"http://evil.example#@127.0.0.1:7777/", false},
      {"http://127.0.0.1:7777\\@evil.example/", false},
      {"http://127.0.0.1:7777 /", false},
      {"http://127.0.0.1:07777x/", false},
      {mesh + ":8443/v1/models", false},
      {"http" + mesh.substr(5) + "/v1/models", false},
      {mesh + ".evil.example/v1/models", false},
      {"ftp://127.0.0.1:7777/", false},
      {"127.0.0.1:7777/api", false},
      {"/api/v1/status", false},
  };
  for (const auto& [url, allowed] : cases)
    EXPECT_EQ(set().check("http", "fetch", "main", true, fetch_args(url)).has_value(), allowed) << url;
  EXPECT_EQ(set().check("http", "fetch", "main", true, fetch_args("http://127.0.0.1:1/")).error(),
            "http|fetch not allowed: the url is outside its scope");
  EXPECT_FALSE(set().check("http", "fetch", "main", true, kNoArgs));
  EXPECT_FALSE(set().check("http", "fetch", "main", true, nlohmann::json("not an object")));
  // The other request commands act on a request fetch already let through.
  EXPECT_TRUE(set().check("http", "fetch_read_body", "main", true, nlohmann::json{{"rid", 3}}));
}

TEST(PermissionSet, OpenerUrlsAdmitWebMailAndPhoneSchemesOnly) {
  const std::pair<const char*, bool> cases[] = {
      {"http://127.0.0.1:7777/", true},   {"https://example.org/releases/v1", true},
      {"mailto:help@example.org", true},  {"tel:+15551234", true},
      {"file:///etc/passwd", false},      {"javascript:alert(1)", false},
      {"corvane://enroll?code=x", false}, {"https://user:pw@example.org/", false},
      {"smb://host/share", false},
      {"https://my_bucket.storage.example.com/k", true},
      {"http://_dmarc.example.org/", true},
      {"https://b%C3%BCcher.example/", true},
      {"https://b\xC3\xBC" "cher.example/", true},
      {"https://a%2eb.example/", false},
  };
  for (const auto& [url, allowed] : cases)
    EXPECT_EQ(set().check("opener", "open_url", "main", true, args_with("url", url)).has_value(), allowed) << url;
  // reveal_item_in_dir has no scope.
  EXPECT_TRUE(set().check("opener", "reveal_item_in_dir", "main", true, args_with("path", "/etc")));
}

TEST(PermissionSet, PathScopesMatchTheNormalisedPath) {
  struct Case {
    const char* service;
    const char* command;
    const char* path;
    bool allowed;
  };
  const Case cases[] = {
      {"fs", "read_text_file", "/home/ada/.cursor/mcp.json", true},
      {"fs", "exists", "/home/ada/.claude.json", true},
      {"fs", "read_text_file", "/home/ada/.config/Claude/claude_desktop_config.json", true},
      {"fs", "read_text_file", "/home/ada/.cursor/other.json", false},
      {"fs", "read_text_file", "/home/ada/.cursor/../.cursor/mcp.json", true},
      {"fs", "read_text_file", "/home/ada/.cursor/mcp.json/../../.ssh/id_ed25519", false},
      {"fs", "read_text_file", "/home/ada/.cursor", false},
      {"fs", "read_text_file", ".cursor/mcp.json", false},
      {"fs", "read_text_file", "~/.cursor/mcp.json", false},
      {"opener", "open_path", "/home/ada/.corvane/models", true},
      {"opener", "open_path", "/home/ada/.corvane/models/", true},
      {"opener", "open_path", "/home/ada/.corvane/models/a/b/c.gguf", true},
      {"opener", "open_path", "/home/ada/.corvane/config.toml", true},
      {"opener", "open_path", "/home/ada/.corvane", false},
      {"opener", "open_path", "/home/ada/.corvane/models-old", false},
      {"opener", "open_path", "/home/ada/.corvane/local_api_token", false},
      {"opener", "open_path", "/home/ada/.corvane/models/../local_api_token", false},
      {"opener", "open_path", "/home/ada/.corvane/models/../../.corvane/models/x", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(set().check(c.service, c.command, "main", true, args_with("path", c.path)).has_value(), c.allowed)
        << c.command << " " << c.path;
  // A URL is no path for open_path.
  EXPECT_FALSE(set().check("opener", "open_path", "main", true, args_with("path", "https://example.org")));
}

TEST(PermissionSet, UnknownFoldersAdmitNothing) {
  const PermissionSet bare({"", std::nullopt});
  EXPECT_FALSE(bare.check("fs", "exists", "main", true, args_with("path", "/.claude.json")));
  EXPECT_FALSE(bare.check("fs", "exists", "main", true, args_with("path", "/Claude/claude_desktop_config.json")));
}

TEST(ParseUrl, ReadsPartsAndDefaults) {
  auto u = parse_url("HTTPS://Mesh.Example:8443/v1/x?y=1#z");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->scheme, "https");
  EXPECT_EQ(u->host, "mesh.example");
  EXPECT_EQ(u->port, 8443);
  EXPECT_EQ(u->rest, "/v1/x?y=1#z");
  EXPECT_EQ(parse_url("http://[::1]/")->host, "[::1]");
  EXPECT_EQ(parse_url("http://h")->port, 80);
  EXPECT_FALSE(parse_url("http://h:65536/"));
  EXPECT_FALSE(parse_url("http://h:/"));
  EXPECT_FALSE(parse_url("http:///x"));
}

TEST(ParseUrl, TakesOnlyNamesAndIpAddressesAsHosts) {
  const std::string label63(63, 'a');
  const std::string name253 = label63 + "." + label63 + "." + label63 + "." + std::string(61, 'b');
  std::string cjk8, lower_cjk8;  // a label of 72 characters
  for (int i = 0; i < 8; ++i) cjk8 += "%E4%BE%8B", lower_cjk8 += "%e4%be%8b";
  const std::pair<std::string, std::string> accepted[] = {
      {"https://localhost/p", "localhost"},
      {"http://127.0.0.1:7777/p", "127.0.0.1"},
      {"https://mesh.example/v1", "mesh.example"},
      {"https://Xn--Bcher-Kva.Example./p", "xn--bcher-kva.example."},
      {"https://a-1.b2.c/p", "a-1.b2.c"},
      {"https://1a.example/p", "1a.example"},
      {"https://" + label63 + ".example/p", label63 + ".example"},
      {"https://" + name253 + "/p", name253},
      {"https://" + name253 + "./p", name253 + "."},
      {"https://255.255.255.255/p", "255.255.255.255"},
      {"https://0.0.0.0/p", "0.0.0.0"},
      {"https://[::]/p", "[::]"},
      {"https://[::1]:8443/p", "[::1]"},
      {"https://[1::]/p", "[1::]"},
      {"https://[FE80::1:2]/p", "[fe80::1:2]"},
      {"https://[1:2:3:4:5:6:7:8]/p", "[1:2:3:4:5:6:7:8]"},
      {"https://[1:2:3:4:5:6:7::]/p", "[1:2:3:4:5:6:7::]"},
      {"https://[::ffff:127.0.0.1]/p", "[::ffff:127.0.0.1]"},
      {"https://[1:2:3:4:5:6:1.2.3.4]/p", "[1:2:3:4:5:6:1.2.3.4]"},
      // Underscores, as in bucket and service names.
      {"https://my_bucket.storage.example.com/k", "my_bucket.storage.example.com"},
      {"https://_dmarc.example.com/p", "_dmarc.example.com"},
      {"https://A_.example/p", "a_.example"},
      {"https://_/p", "_"},
      {"https://a.b_1/p", "a.b_1"},
      {"https://1_2/p", "1_2"},
      {"https://" + std::string(62, 'a') + "_.example/p", std::string(62, 'a') + "_.example"},
      // Internationalized names, raw or percent-encoded as UTF-8 (how escaped links carry them).
      {"https://b\xC3\xBC" "cher.example/p", "b\xC3\xBC" "cher.example"},
      {"https://B%C3%BCcher.Example/p", "b%c3%bccher.example"},
      {"https://\xE4\xBE\x8B\xE3\x81\x88.jp/p", "\xE4\xBE\x8B\xE3\x81\x88.jp"},
      {"https://%F0%9F%98%80.example/p", "%f0%9f%98%80.example"},
      // DNS lengths hold for the xn-- form, not for these.
      {"https://" + cjk8 + ".example/p", lower_cjk8 + ".example"},
      {"corvane://enroll?code=x", "enroll"},
      {"file:///etc/hosts", ""},
  };
  for (const auto& [url, host] : accepted) {
    auto u = parse_url(url);
    ASSERT_TRUE(u) << url << ": " << u.error();
    EXPECT_EQ(u->host, host) << url;
  }
  for (const char* url : {build::kMeshOrigin, build::kWebsite, build::kConsoleOrigin, build::kUpdaterEndpoint})
    EXPECT_TRUE(parse_url(url)) << url;
  const std::string refused[] = {
      "https://[]/p", "https://[:::::]/p", "https://../p", "https://-/p",
      "https://./p", "https://a..b/p", "https://.a/p", "https://a.b../p",
      "https://-a.example/p", "https://a-.example/p", "https://_-.example/p", "https://a*b/p",
      "https://" + std::string(64, 'a') + ".example/p", "https://" + name253 + "b/p",
      "https://1.2.3/p", "https://1.2.3.4.5/p", "https://256.0.0.1/p", "https://01.2.3.4/p",
      "https://127.0.0.1./p", "https://1.2.3.-4/p", "https://example.123/p", "https://0x7f.1/p",
      "https://a.0X1f/p", "https://4294967295/p",
      "https://[1]/p", "https://[::1::]/p", "https://[1::2::3]/p", "https://[1:2:3:4:5:6:7:8:9]/p",
      "https://[1:2:3:4:5:6:7]/p", "https://[12345::]/p", "https://[:1]/p", "https://[1:]/p",
      "https://[1:2:3:4:5:6:7:1.2.3.4]/p", "https://[::1.2.3]/p", "https://[::g]/p", "https://[::1%25eth0]/p",
      "https://[::1]x/p", "http://[::1/",
      "https://" + std::string(63, 'a') + "_.example/p", "https://a_b." + name253.substr(3) + "/p",
      // Percent-encoded ASCII, malformed escapes and bytes that are not UTF-8 text.
      "https://a%2eb.example/p", "https://%41.example/p", "https://a%/p", "https://a%c/p", "https://a%g1.example/p",
      "https://a%C3.example/p", "https://a%C3%28.example/p", "https://a\xC3.example/p", "https://a\xFF.example/p",
      "https://a\xC0\xAE.example/p", "https://a\xED\xA0\x80.example/p", "https://a\xC2\x80.example/p",
      "https://a\xF4\x90\x80\x80.example/p",
  };
  for (const auto& url : refused) EXPECT_FALSE(parse_url(url)) << url;
  EXPECT_EQ(parse_url("https://[]/p").error(), "invalid url: bad host");
}

TEST(NormalizePath, ResolvesDotsLexically) {
  EXPECT_EQ(normalize_path("/a/./b//c/../d"), "/a/b/d");
  EXPECT_EQ(normalize_path("/../.."), "/");
  EXPECT_EQ(normalize_path("a/b"), std::nullopt);
  EXPECT_EQ(normalize_path(""), std::nullopt);
}

}  // namespace
}  // namespace corvane::manifest
