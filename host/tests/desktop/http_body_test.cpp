// The body URL path of the HTTP service: one-time tokens and the device that
// streams a request's body to the page.
#include <gtest/gtest.h>

#include <QRegularExpression>

#include <memory>
#include <thread>

#include "desktop/services/http_service.h"
#include "desktop/support.h"

namespace corvane::desktop {
namespace {

using test::Replies;
using test::ScriptedServer;
using json = nlohmann::json;

// A request whose head arrived: a chunked 200 the test goes on writing.
struct Streaming {
  HttpService http;
  ScriptedServer server;
  Replies r;
  double rid = 0;

  Streaming() {
    http.call("fetch", {{"clientConfig", {{"method", "GET"}, {"url", server.url("/body")}, {"headers", json::array()}}}},
              r.make());
    EXPECT_TRUE(r.wait(1));
    rid = r.got[0].value().get<double>();
    EXPECT_TRUE(server.wait_request());
    http.call("fetch_send", {{"rid", rid}}, r.make());
    server.write("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
    EXPECT_TRUE(r.wait(2));
  }

  Replies::Entry call(const std::string& command, const json& args) {
    const size_t n = r.got.size();
    http.call(command, args, r.make());
    EXPECT_TRUE(r.wait(n + 1));
    return r.got.back();
  }

  // The token of a fresh body URL, checked for its form.
  std::string body_token() {
    auto e = call("fetch_read_body", {{"rid", rid}, {"stream", true}});
    EXPECT_TRUE(e.ok) << e.payload;
    const std::string url = e.value()["url"];
    static const QRegularExpression form(QStringLiteral("^app://localhost/__body/(\\d+)/([0-9a-f]{32})$"));
    auto m = form.match(QString::fromStdString(url));
    EXPECT_TRUE(m.hasMatch()) << url;
    EXPECT_EQ(m.captured(1).toDouble(), rid);
    return m.captured(2).toStdString();
  }
};

// Runs the event loop a little; the checks after it hold either way.
void settle() { test::spin_until([] { return false; }, 200); }

// Reads what the device holds now, as the engine does.
std::string drain(QIODevice& d) {
  std::string out;
  char buf[7];  // small on purpose: reads span pieces
  for (;;) {
    const qint64 n = d.read(buf, sizeof buf);
    if (n <= 0) return out;
    out.append(buf, static_cast<size_t>(n));
  }
}

TEST(HttpBody, TokensWorkOnceForTheirOwnRequestOnly) {
  Streaming s;
  const std::string token = s.body_token();
  EXPECT_NE(s.body_token(), token) << "asking again gives a new URL";
  const std::string current = s.body_token();

  std::string wrong = current;
  wrong[31] = wrong[31] == '0' ? '1' : '0';
  EXPECT_EQ(s.http.open_body(s.rid, QByteArray::fromStdString(token)), nullptr) << "replaced token";
  EXPECT_EQ(s.http.open_body(s.rid, QByteArray::fromStdString(wrong)), nullptr);
  EXPECT_EQ(s.http.open_body(s.rid, QByteArray::fromStdString(current.substr(0, 31))), nullptr);
  EXPECT_EQ(s.http.open_body(s.rid + 1, QByteArray::fromStdString(current)), nullptr);

  std::unique_ptr<BodyStream> body(s.http.open_body(s.rid, QByteArray::fromStdString(current)));
  ASSERT_NE(body, nullptr);
  EXPECT_EQ(s.http.open_body(s.rid, QByteArray::fromStdString(current)), nullptr) << "used";

  // Once the body goes to its URL the channel reads are refused.
  EXPECT_FALSE(s.call("fetch_read_body", {{"rid", s.rid}}).ok);
  EXPECT_FALSE(s.call("fetch_read_body", {{"rid", s.rid}, {"stream", true}}).ok);
  EXPECT_FALSE(s.call("fetch_read_body", {{"rid", s.rid}, {"stream", "yes"}}).ok);
}

TEST(HttpBody, StreamsBufferedBytesFirstThenFollowsTheNetworkToTheEnd) {
  Streaming s;
  s.server.chunk("early ");
  settle();  // lets "early " reach the service's own buffer
  const std::string token = s.body_token();
  std::unique_ptr<BodyStream> body(s.http.open_body(s.rid, QByteArray::fromStdString(token)));
  ASSERT_NE(body, nullptr);
  int ready = 0;
  QObject::connect(body.get(), &QIODevice::readyRead, [&] { ++ready; });

  EXPECT_EQ(drain(*body), "early ");
  EXPECT_FALSE(body->atEnd()) << "more is coming";
  EXPECT_EQ(body->read(nullptr, 0), 0);

  s.server.chunk("late ");
  ASSERT_TRUE(test::spin_until([&] { return ready > 0; }));
  s.server.chunk("and last");
  ASSERT_TRUE(test::spin_until([&] { return body->bytesAvailable() == 13; }));
  EXPECT_EQ(drain(*body), "late and last");
  EXPECT_FALSE(body->atEnd());

  s.server.write("0\r\n\r\n");
  ASSERT_TRUE(test::spin_until([&] { return body->atEnd(); }));
  EXPECT_EQ(s.http.open_requests(), 0u);
}

TEST(HttpBody, FailureMidBodyAndCancelEndTheStreamWithAnError) {
  for (const char* how : {"cut short", "fetch_cancel_body"}) {
    SCOPED_TRACE(how);
    Streaming s;
    std::unique_ptr<BodyStream> body(s.http.open_body(s.rid, QByteArray::fromStdString(s.body_token())));
    ASSERT_NE(body, nullptr);
    s.server.chunk("partial");
    ASSERT_TRUE(test::spin_until([&] { return body->bytesAvailable() > 0; }));
    if (std::string(how) == "cut short") s.server.close();
    else EXPECT_TRUE(s.call("fetch_cancel_body", {{"rid", s.rid}}).ok);
    ASSERT_TRUE(test::spin_until([&] { return s.http.open_requests() == 0; }));

    // What arrived is still read; then the read fails instead of ending.
    char buf[64];
    EXPECT_EQ(body->read(buf, sizeof buf), 7);
    EXPECT_EQ(body->read(buf, sizeof buf), -1);
    EXPECT_FALSE(body->atEnd());
    EXPECT_TRUE(test::spin_until([&] { return s.server.disconnected(); }));
  }
}

TEST(HttpBody, DestroyingTheDeviceAbortsTheRequest) {
  Streaming s;
  auto* body = s.http.open_body(s.rid, QByteArray::fromStdString(s.body_token()));
  ASSERT_NE(body, nullptr);
  s.server.chunk("some");
  body->close();  // as the engine does from its own thread when the page aborts
  EXPECT_TRUE(body->reader_gone());
  delete body;    // and then with the job
  EXPECT_EQ(s.http.open_requests(), 0u);
  EXPECT_TRUE(test::spin_until([&] { return s.server.disconnected(); }));
}

TEST(HttpBody, ABodyThatEndedBeforeItsUrlWasOpenedIsStillWhole) {
  Streaming s;
  const std::string token = s.body_token();
  s.server.chunk("all of it");
  s.server.write("0\r\n\r\n");
  settle();
  std::unique_ptr<BodyStream> body(s.http.open_body(s.rid, QByteArray::fromStdString(token)));
  ASSERT_NE(body, nullptr);
  std::string got;
  ASSERT_TRUE(test::spin_until([&] {
    got += drain(*body);
    return body->atEnd();
  }));
  EXPECT_EQ(got, "all of it");
  EXPECT_EQ(s.http.open_requests(), 0u);
}

// The engine reads on its IO thread while the network side appends.
TEST(BodyStream, ReadsOnAnotherThreadSeeEveryByteInOrder) {
  BodyStream body;
  body.open(QIODevice::ReadOnly | QIODevice::Unbuffered);
  std::string expected;
  std::string got;
  std::thread reader([&] {
    char buf[4096];
    while (!body.atEnd()) {
      const qint64 n = body.read(buf, sizeof buf);
      if (n > 0) got.append(buf, static_cast<size_t>(n));
      else std::this_thread::yield();
    }
  });
  for (int i = 0; i < 2000; ++i) {
    const QByteArray piece = QByteArray::number(i).repeated(1 + i % 50);
    expected += piece.toStdString();
    body.append(piece);
  }
  body.finish(true);
  reader.join();
  EXPECT_EQ(got, expected);
}

}  // namespace
}  // namespace corvane::desktop
