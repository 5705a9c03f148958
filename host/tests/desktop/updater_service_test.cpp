#include "desktop/services/updater_service.h"

#include <gtest/gtest.h>

#include <QPointer>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>

#include <filesystem>
#include <fstream>
#include <algorithm>
#include <map>
#include <random>
#include <sstream>

#include "core/updater/support.h"
#include "desktop/services/process_service.h"
#include "desktop/support.h"

namespace corvane::desktop {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using test::Replies;

// A certificate authority and a certificate for 127.0.0.1 it signed, made for
// this test run.
struct TestTls {
  test::TempDir dir;
  QList<QSslCertificate> ca;
  QSslCertificate cert;
  QSslKey key;
  TestTls() {
    const std::string d = dir.str();
    const std::vector<std::string> ec{"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2"};
    auto args = [&](std::vector<std::string> a) {
      a.insert(a.begin() + 2, ec.begin(), ec.end());
      return a;
    };
    test::run_tool("openssl", args({"req", "-x509", "-keyout", d + "/ca.key", "-out", d + "/ca.pem", "-subj",
                                    "/CN=Corvane test CA", "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
                                    "keyUsage=critical,keyCertSign"}));
    test::run_tool("openssl", args({"req", "-x509", "-CA", d + "/ca.pem", "-CAkey", d + "/ca.key", "-keyout",
                                    d + "/server.key", "-out", d + "/server.pem", "-subj", "/CN=127.0.0.1", "-addext",
                                    "subjectAltName=IP:127.0.0.1"}));
    ca = QSslCertificate::fromData(QByteArray::fromStdString(test::read_file(d + "/ca.pem")));
    cert = QSslCertificate(QByteArray::fromStdString(test::read_file(d + "/server.pem")));
    key = QSslKey(QByteArray::fromStdString(test::read_file(d + "/server.key")), QSsl::Ec);
  }
};

// An https server on loopback answering each path as the test wrote it. A
// response may stop after `send` bytes of its body and leave the line open
// until release().
class FeedServer : public QObject {
 public:
  struct Response {
    int status = 200;
    std::string body;
    std::map<std::string, std::string> headers;
    bool announce_length = true;
    std::optional<size_t> send;  // bytes of the body sent before stalling
  };

  explicit FeedServer(const TestTls& tls) {
    QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
    conf.setLocalCertificate(tls.cert);
    conf.setPrivateKey(tls.key);
    server_.setSslConfiguration(conf);
    server_.listen(QHostAddress::LocalHost, 0);
    connect(&server_, &QTcpServer::pendingConnectionAvailable, this, [this] {
      while (auto* s = server_.nextPendingConnection()) {
        auto* socket = static_cast<QSslSocket*>(s);
        auto request = std::make_shared<QByteArray>();
        connect(socket, &QSslSocket::readyRead, this, [this, socket, request] {
          *request += socket->readAll();
          // Requests on a kept-alive connection come one after another.
          for (qsizetype end; (end = request->indexOf("\r\n\r\n")) >= 0;) {
            const QByteArray path = request->left(end).split(' ').value(1);
            request->remove(0, end + 4);
            requests.push_back(path.toStdString());
            answer(socket, path.toStdString());
          }
        });
      }
    });
  }

  std::string url(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(server_.serverPort()) + path;
  }
  std::map<std::string, Response> routes;
  std::vector<std::string> requests;

  // Responses that stopped after `send` bytes and wait for release().
  size_t held() const { return held_.size(); }
  // Sends the rest of each held response.
  void release() {
    for (auto& [socket, rest] : held_) {
      if (!socket) continue;
      socket->write(rest);
      socket->flush();
    }
    held_.clear();
  }

 private:
  void answer(QSslSocket* socket, const std::string& path) {
    auto it = routes.find(path);
    Response r = it == routes.end() ? Response{404, "not found"} : it->second;
    std::ostringstream head;
    head << "HTTP/1.1 " << r.status << " X\r\n";
    if (r.announce_length) head << "Content-Length: " << r.body.size() << "\r\n";
    else head << "Connection: close\r\n";
    for (const auto& [k, v] : r.headers) head << k << ": " << v << "\r\n";
    head << "\r\n";
    socket->write(QByteArray::fromStdString(head.str()));
    socket->write(QByteArray::fromStdString(r.body.substr(0, r.send.value_or(r.body.size()))));
    socket->flush();
    if (r.send) held_.emplace_back(socket, QByteArray::fromStdString(r.body.substr(std::min(*r.send, r.body.size()))));
    if (!r.send && !r.announce_length) socket->disconnectFromHost();
  }

  QSslServer server_;
  std::vector<std::pair<QPointer<QSslSocket>, QByteArray>> held_;
};

std::string app_script(const std::string& version) { return "#!/bin/sh\necho " + version + "\n"; }

class Updater : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    key_ = new test::MinisignKey();
    tls_ = new TestTls();
  }
  static void TearDownTestSuite() {
    delete key_;
    delete tls_;
  }

  void SetUp() override {
    layout_.root = root_.str();
    fs::create_directories(layout_.versions() + "/0.2.22");
    test::write_file(layout_.versions() + "/0.2.22/Corvane", app_script("0.2.22"), 0755);
    fs::create_directory_symlink("versions/0.2.22", layout_.current());
    server_ = std::make_unique<FeedServer>(*tls_);
    // Random bytes do not compress: the package is about 300 kB on the wire.
    std::mt19937 gen(7);
    std::string daemon(300000, '\0');
    for (char& c : daemon) c = static_cast<char>(gen());
    package_ = test::brotli(test::tar_archive({{"Corvane", app_script("0.2.23")}, {"vaned", daemon}}));
    publish("0.2.23", package_, "0.2.23");
  }

  // Serves a feed offering `version` with `package` signed for `signed_for`.
  void publish(const std::string& version, const std::string& package, const std::string& signed_for,
               const std::string& package_url = "") {
    test::write_file((pkgdir_ / "pkg").string(), package);
    const std::string sig = key_->sign((pkgdir_ / "pkg").string(),
                                       "product:corvane-desktop platform:linux-x86_64 version:" + signed_for);
    server_->routes["/pkg"] = {200, package};
    server_->routes["/desktop/latest.json"] = {
        200,
        json{{"version", version},
             {"notes", "Faster."},
             {"pub_date", "2026-05-01T10:00:00Z"},
             {"platforms",
              {{"linux-x86_64",
                {{"url", package_url.empty() ? server_->url("/pkg") : package_url}, {"signature", test::base64(sig)}}}}}}
            .dump()};
  }

  UpdaterConfig config() {
    UpdaterConfig c;
    c.endpoint = server_->url("/desktop/latest.json");
    c.pubkey = key_->pubkey_base64();
    c.version = "0.2.22";
    c.product = "corvane-desktop";
    c.platform = "linux-x86_64";
    c.layout = layout_;
    c.extra_ca = tls_->ca;
    // Long enough that a loaded machine never reads as a stall; the stall case shortens it.
    c.inactivity = std::chrono::seconds(10);
    return c;
  }

  std::unique_ptr<UpdaterService> service(UpdaterConfig c) {
    return std::make_unique<UpdaterService>(std::move(c), [this](const std::string& p) { events_.push_back(json::parse(p)); });
  }

  json checked(UpdaterService& s) {
    Replies r;
    s.call("check", json::object(), r.make());
    EXPECT_TRUE(r.wait(1));
    EXPECT_TRUE(r.got[0].ok) << r.got[0].payload;
    return r.got[0].value();
  }

  std::string check_error(UpdaterConfig c) {
    auto s = service(std::move(c));
    Replies r;
    s->call("check", json::object(), r.make());
    EXPECT_TRUE(r.wait(1));
    EXPECT_FALSE(r.got[0].ok) << r.got[0].payload;
    return r.got[0].payload;
  }

  Replies::Entry install(UpdaterService& s, const json& rid) {
    Replies r;
    s.call("download_and_install", {{"rid", rid}}, r.make());
    EXPECT_TRUE(r.wait(1));
    return r.got.at(0);
  }

  std::string runs() { return test::run_tool(layout_.stable_executable(), {}); }

  static inline test::MinisignKey* key_ = nullptr;
  static inline TestTls* tls_ = nullptr;
  test::TempDir root_, pkgdir_;
  updater::Layout layout_;
  std::unique_ptr<FeedServer> server_;
  std::string package_;
  std::vector<json> events_;
};

TEST_F(Updater, OffersAHandleAndInstallsWithProgress) {
  auto s = service(config());
  const json offer = checked(*s);
  ASSERT_TRUE(offer.is_object());
  EXPECT_EQ(offer.dump(), json({{"rid", 1}, {"current_version", "0.2.22"}, {"version", "0.2.23"},
                                {"date", "2026-05-01T10:00:00Z"}, {"notes", "Faster."}})
                              .dump());
  const auto done = install(*s, offer["rid"]);
  ASSERT_TRUE(done.ok) << done.payload;
  EXPECT_EQ(done.payload, "null");
  EXPECT_EQ(runs(), "0.2.23\n");
  EXPECT_EQ(test::run_tool(layout_.versions() + "/0.2.22/Corvane", {}), "0.2.22\n");

  ASSERT_GE(events_.size(), 3u);
  EXPECT_EQ(events_.front().dump(), json({{"rid", 1}, {"event", "Started"}, {"data", {{"contentLength", package_.size()}}}}).dump());
  EXPECT_EQ(events_.back().dump(), json({{"rid", 1}, {"event", "Finished"}}).dump());
  uint64_t sum = 0;
  for (size_t i = 1; i + 1 < events_.size(); ++i) {
    EXPECT_EQ(events_[i]["event"], "Progress");
    sum += events_[i]["data"]["chunkLength"].get<uint64_t>();
  }
  EXPECT_EQ(sum, package_.size());
}

TEST_F(Updater, OffersNothingWhenNotNewerOrNotWritable) {
  publish("0.2.22", package_, "0.2.22");
  EXPECT_TRUE(checked(*service(config())).is_null());
  publish("0.3.0", package_, "0.3.0");
  UpdaterConfig no_layout = config();
  no_layout.layout.reset();
  server_->requests.clear();
  EXPECT_TRUE(checked(*service(no_layout)).is_null());
  EXPECT_TRUE(server_->requests.empty()) << "the feed is not asked for an installation that cannot update";
}

TEST_F(Updater, CheckRefusesUnsafeTransportsAndOversizedFeeds) {
  UpdaterConfig http = config();
  http.endpoint = "http://127.0.0.1:1/desktop/latest.json";
  EXPECT_NE(check_error(http).find("not an https URL"), std::string::npos);

  UpdaterConfig untrusted = config();
  untrusted.extra_ca.clear();
  EXPECT_NE(check_error(untrusted).find("could not be reached"), std::string::npos);

  server_->routes["/moved"] = {302, "", {{"Location", "http://127.0.0.1:1/desktop/latest.json"}}};
  UpdaterConfig redirected = config();
  redirected.endpoint = server_->url("/moved");
  EXPECT_NE(check_error(redirected).find("redirected to an address that is not https"), std::string::npos);

  server_->routes["/moved-safely"] = {301, "", {{"Location", server_->url("/desktop/latest.json")}}};
  redirected.endpoint = server_->url("/moved-safely");
  EXPECT_TRUE(checked(*service(redirected)).is_object());

  publish("0.2.23", package_, "0.2.23", "http://127.0.0.1/pkg");
  EXPECT_NE(check_error(config()).find("not an https URL"), std::string::npos);

  publish("0.2.23", package_, "0.2.23");
  UpdaterConfig small = config();
  small.max_feed_bytes = 100;
  EXPECT_NE(check_error(small).find("larger than allowed"), std::string::npos);
  server_->routes["/desktop/latest.json"].announce_length = false;
  EXPECT_NE(check_error(small).find("larger than allowed"), std::string::npos);

  server_->routes["/desktop/latest.json"] = {500, "oops"};
  EXPECT_NE(check_error(config()).find("HTTP 500"), std::string::npos);
}

TEST_F(Updater, RefusedPackagesLeaveTheInstallationAlone) {
  const struct {
    const char* what;
    std::function<void()> arrange;
    std::function<void(UpdaterConfig&)> configure;
    const char* error;
  } cases[] = {
      {"replayed under a higher version", [&] { publish("0.2.23", package_, "0.2.22"); }, {}, "version 0.2.22, not 0.2.23"},
      {"tampered", [&] { server_->routes["/pkg"].body += "x"; }, {}, "does not match the package"},
      {"announced over the limit", {}, [](UpdaterConfig& c) { c.max_package_bytes = 1000; }, "1000"},
      {"sent over the limit", [&] { server_->routes["/pkg"].announce_length = false; },
       [](UpdaterConfig& c) { c.max_package_bytes = 1000; }, "larger than allowed"},
      // The feed's check runs under the same limit: it is kept far above what a loaded machine
      // takes between two answers on loopback, since only the product's timer ends this case.
      {"stalled", [&] { server_->routes["/pkg"].send = 1000; },
       [](UpdaterConfig& c) { c.inactivity = std::chrono::milliseconds(1500); }, "stalled: no data for 1.5 s"},
      {"holds a link", [&] { publish("0.2.23", test::brotli(test::tar_archive({{"Corvane", "x"}, {"corv", "", '2', "/bin/sh"}})), "0.2.23"); },
       {}, "holds a link: corv"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    publish("0.2.23", package_, "0.2.23");
    if (c.arrange) c.arrange();
    UpdaterConfig conf = config();
    if (c.configure) c.configure(conf);
    auto s = service(conf);
    const json offer = checked(*s);
    ASSERT_TRUE(offer.is_object());
    const auto failed = install(*s, offer["rid"]);
    ASSERT_FALSE(failed.ok);
    EXPECT_NE(failed.payload.find(c.error), std::string::npos) << failed.payload;
    EXPECT_EQ(runs(), "0.2.22\n");
    for (const auto& e : fs::directory_iterator(layout_.root)) {
      const auto name = e.path().filename().string();
      EXPECT_TRUE(name == "versions" || name == "current") << name;
    }
    // The service is free again: a good package goes through.
    publish("0.2.23", package_, "0.2.23");
    const json again = checked(*s);
    const auto next = install(*s, again["rid"]);
    EXPECT_NE(next.payload, "an update is already being installed");
    if (!c.configure) ASSERT_TRUE(next.ok) << next.payload;
    fs::remove(layout_.current());
    fs::create_directory_symlink("versions/0.2.22", layout_.current());
    fs::remove_all(layout_.versions() + "/0.2.23");
  }
}

TEST_F(Updater, InstallsOneUpdateAtATime) {
  server_->routes["/pkg"].send = 1000;  // the first download waits part-sent until released
  auto s = service(config());
  const json offer = checked(*s);
  Replies first, refused;
  s->call("download_and_install", {{"rid", offer["rid"]}}, first.make());
  s->call("download_and_install", {{"rid", offer["rid"]}}, refused.make());
  // Still refused once the first download is under way.
  ASSERT_TRUE(test::spin_until([&] { return server_->held() == 1; }));
  s->call("download_and_install", {{"rid", offer["rid"]}}, refused.make());
  ASSERT_TRUE(refused.wait(2));
  for (const auto& r : refused.got) {
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.payload, "an update is already being installed");
  }
  EXPECT_TRUE(first.got.empty());

  server_->release();
  ASSERT_TRUE(first.wait(1));
  EXPECT_TRUE(first.got[0].ok) << first.got[0].payload;
  EXPECT_EQ(runs(), "0.2.23\n");

  Replies unknown;
  s->call("download_and_install", {{"rid", 99}}, unknown.make());
  ASSERT_TRUE(unknown.wait(1));
  EXPECT_EQ(unknown.got[0].payload, "the update offer no longer exists; check again");
}

TEST(ProcessService, RestartsIntoTheStablePathAfterAnswering) {
  test::TempDir root;
  fs::create_directories(root / "versions/0.2.22");
  test::write_file((root / "versions/0.2.22/Corvane").string(), "#!/bin/sh\n", 0755);
  fs::create_directory_symlink("versions/0.2.22", root / "current");
  std::vector<std::string> restarted;
  ProcessService p((root / "versions/0.2.22/Corvane").string(), [&](const std::string& program) { restarted.push_back(program); });
  Replies r;
  ASSERT_TRUE(p.call("restart", json::object(), r.make()));
  ASSERT_TRUE(r.wait(1));
  EXPECT_EQ(r.got[0].payload, "null");
  EXPECT_EQ(restarted, std::vector<std::string>{(root / "current/Corvane").string()});
  EXPECT_FALSE(p.call("exit", json::object(), r.make()));

  // A stable path that cannot run is reported, and nothing is torn down.
  fs::remove(root / "current");
  fs::create_directory_symlink("versions/0.2.23", root / "current");
  ProcessService broken((root / "versions/0.2.22/Corvane").string(), [&](const std::string& program) { restarted.push_back(program); });
  ASSERT_TRUE(broken.call("restart", json::object(), r.make()));
  ASSERT_TRUE(r.wait(2));
  EXPECT_FALSE(r.got[1].ok);
  EXPECT_NE(r.got[1].payload.find("current/Corvane"), std::string::npos) << r.got[1].payload;
  EXPECT_EQ(restarted.size(), 1u);
}

}  // namespace
}  // namespace corvane::desktop
