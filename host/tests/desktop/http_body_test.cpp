// The body URL path of the HTTP service: one-time tokens and the segments that
// carry a request's body to the page.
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
    const std::string url = e.value().value("url", "");
    static const QRegularExpression form(QStringLiteral("^app://localhost/__body/(\\d+)/([0-9a-f]{32})$"));
    auto m = form.match(QString::fromStdString(url));
    EXPECT_TRUE(m.hasMatch()) << e.payload;
    EXPECT_EQ(m.captured(1).toDouble(), rid);
    return m.captured(2).toStdString();
  }

  std::unique_ptr<BodyStream> next_segment() {
    return std::unique_ptr<BodyStream>(http.open_body(rid, QByteArray::fromStdString(body_token())));
  }
};

// Runs the event loop a little; the checks after it hold either way.
void settle() { test::spin_until([] { return false; }, 200); }

// Reads as the engine does, until the device has nothing now (0) or ended (-1).
std::pair<std::string, qint64> drain(QIODevice& d) {
  std::string out;
  char buf[7];  // small on purpose: reads span pieces
  for (;;) {
    const qint64 n = d.read(buf, sizeof buf);
    if (n <= 0) return {out, n};
    out.append(buf, static_cast<size_t>(n));
  }
}

// Reads segment after segment until the service answers the end (or an error).
std::string read_to_end(Streaming& s, Replies::Entry& last) {
  std::string body;
  for (;;) {
    last = s.call("fetch_read_body", {{"rid", s.rid}, {"stream", true}});
    if (!last.ok || !last.value().contains("url")) return body;
    const std::string url = last.value()["url"];
    std::unique_ptr<BodyStream> segment(s.http.open_body(s.rid, QByteArray::fromStdString(url.substr(url.size() - 32))));
    if (!segment) return body;
    EXPECT_TRUE(test::spin_until([&] {
      body += drain(*segment).first;
      return segment->atEnd();
    }));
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

  // While the segment is read no other read is answered, and once the body goes
  // to URLs the channel's chunk reads are refused.
  EXPECT_FALSE(s.call("fetch_read_body", {{"rid", s.rid}, {"stream", true}}).ok);
  EXPECT_FALSE(s.call("fetch_read_body", {{"rid", s.rid}}).ok);
  EXPECT_FALSE(s.call("fetch_read_body", {{"rid", s.rid}, {"stream", "yes"}}).ok);
}

TEST(HttpBody, SegmentsCarryEveryByteInOrderAsItArrives) {
  Streaming s;
  s.server.chunk("early ");
  settle();  // lets "early " reach the service's own buffer first
  auto first = s.next_segment();
  ASSERT_NE(first, nullptr);
  // A segment gives what it holds; a read that then finds nothing ends it.
  EXPECT_EQ(drain(*first), (std::pair<std::string, qint64>{"early ", -1}));
  EXPECT_TRUE(first->atEnd());

  // A segment opened before anything came waits for the first bytes.
  auto second = s.next_segment();
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(drain(*second), (std::pair<std::string, qint64>{"", 0}));
  EXPECT_FALSE(second->atEnd());
  int ready = 0;
  QObject::connect(second.get(), &QIODevice::readyRead, [&] { ++ready; });
  s.server.chunk("late ");
  ASSERT_TRUE(test::spin_until([&] { return ready > 0; }));
  EXPECT_EQ(drain(*second), (std::pair<std::string, qint64>{"late ", -1}));
  EXPECT_FALSE(second->append("after the seal"));
  EXPECT_EQ(s.http.open_requests(), 1u);

  s.server.chunk("last");
  s.server.write("0\r\n\r\n");
  Replies::Entry end{};
  EXPECT_EQ(read_to_end(s, end), "last");
  ASSERT_TRUE(end.ok) << end.payload;
  EXPECT_EQ(end.value(), (json{{"data", ""}, {"done", true}}));
  EXPECT_EQ(s.http.open_requests(), 0u);
}

TEST(HttpBody, ALargeBodyComesWholeOverSeveralSegments) {
  Streaming s;
  auto first = s.next_segment();  // opened first, so the network feeds it directly
  ASSERT_NE(first, nullptr);
  const std::string piece(256 * 1024, 'x');
  std::string expected;
  for (int i = 0; i < 12; ++i) {
    const std::string p = std::to_string(i) + piece;
    expected += p;
    s.server.chunk(p);
  }
  s.server.write("0\r\n\r\n");
  std::string body;
  ASSERT_TRUE(test::spin_until([&] {
    body += drain(*first).first;
    return first->atEnd();
  }));
  Replies::Entry end{};
  body += read_to_end(s, end);
  ASSERT_TRUE(end.ok) << end.payload;
  EXPECT_EQ(body, expected);
}

TEST(HttpBody, FailureMidBodyAndCancelAreToldByTheNextRead) {
  for (const char* how : {"cut short", "fetch_cancel_body"}) {
    SCOPED_TRACE(how);
    Streaming s;
    auto segment = s.next_segment();
    ASSERT_NE(segment, nullptr);
    s.server.chunk("partial");
    ASSERT_TRUE(test::spin_until([&] { return segment->bytesAvailable() > 0; }));
    if (std::string(how) == "cut short") s.server.close();
    else EXPECT_TRUE(s.call("fetch_cancel_body", {{"rid", s.rid}}).ok);

    // The segment still hands over what arrived; a later read fails.
    EXPECT_EQ(drain(*segment), (std::pair<std::string, qint64>{"partial", -1}));
    Replies::Entry end{};
    EXPECT_EQ(read_to_end(s, end), "");
    EXPECT_FALSE(end.ok);
    EXPECT_EQ(end.payload.find("127.0.0.1"), std::string::npos) << "no URL in error texts";
    EXPECT_EQ(s.http.open_requests(), 0u);
    EXPECT_TRUE(test::spin_until([&] { return s.server.disconnected(); }));
  }
}

TEST(HttpBody, DestroyingAnUnsealedSegmentAbortsTheRequest) {
  Streaming s;
  {
    auto sealed = s.next_segment();
    s.server.chunk("one");
    ASSERT_TRUE(test::spin_until([&] { return sealed->bytesAvailable() > 0; }));
    ASSERT_EQ(drain(*sealed).second, -1);
  }
  EXPECT_EQ(s.http.open_requests(), 1u) << "a read-out segment going away is the normal case";

  auto* segment = s.http.open_body(s.rid, QByteArray::fromStdString(s.body_token()));
  ASSERT_NE(segment, nullptr);
  s.server.chunk("two");
  segment->close();  // as the engine does when the page aborts
  delete segment;    // and then with the job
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
  Replies::Entry end{};
  std::string got;
  ASSERT_TRUE(test::spin_until([&] {
    got += drain(*body).first;
    return body->atEnd();
  }));
  got += read_to_end(s, end);
  EXPECT_EQ(got, "all of it");
  EXPECT_TRUE(end.ok) << end.payload;
  EXPECT_EQ(s.http.open_requests(), 0u);
}

// The engine reads on its IO thread while the network side appends: whatever
// the segment took comes out once, in order, and what it refused is left over.
TEST(BodyStream, ReadsOnAnotherThreadSeeEveryTakenByteInOrder) {
  BodyStream body;
  body.open(QIODevice::ReadOnly | QIODevice::Unbuffered);
  std::string expected;
  std::string got;
  std::thread reader([&] {
    char buf[4096];
    for (;;) {
      const qint64 n = body.read(buf, sizeof buf);
      if (n > 0) got.append(buf, static_cast<size_t>(n));
      else if (n < 0) return;
      else std::this_thread::yield();
    }
  });
  std::string refused;
  for (int i = 0; i < 20000; ++i) {
    const QByteArray piece = QByteArray::number(i).repeated(1 + i % 50);
    if (body.append(piece)) expected += piece.toStdString();
    else refused += piece.toStdString();
  }
  body.end();
  reader.join();
  EXPECT_EQ(got, expected);
  EXPECT_TRUE(body.atEnd());
  EXPECT_FALSE(body.append("late"));
  EXPECT_FALSE(refused.empty()) << "a segment takes about kSegmentBytes at most";
  // The piece that crosses the mark is still taken; the longest here is 5 × 50 bytes.
  EXPECT_LE(expected.size(), static_cast<size_t>(BodyStream::kSegmentBytes) + 250);
}

}  // namespace
}  // namespace corvane::desktop
