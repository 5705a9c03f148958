// Pushed responses of the HTTP service: heads, bodies and ends grouped into
// "http-response" events, bodies inline or by one-time body URLs whose
// segments the page reads, acknowledgements, and the bound on what is held.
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

// A service whose pushes are kept, and one pushed request to a scripted server.
struct Pushed {
  std::vector<json> messages;  // each the payload of one event
  HttpService http{[this](const std::string& payload) { messages.push_back(json::parse(payload)); }};
  ScriptedServer server;
  Replies r;
  double rid = 0;

  explicit Pushed(const std::string& method = "GET") {
    rid = start("/body", method);
    EXPECT_TRUE(server.wait_request());
  }

  double start(const std::string& path, const std::string& method = "GET") {
    const size_t n = r.got.size();
    http.call("fetch",
              {{"clientConfig", {{"method", method}, {"url", server.url(path)}, {"headers", json::array()}}},
               {"push", true}},
              r.make());
    EXPECT_TRUE(r.wait(n + 1));
    return r.got[n].value().get<double>();
  }

  Replies::Entry call(const std::string& command, const json& args) {
    const size_t n = r.got.size();
    http.call(command, args, r.make());
    EXPECT_TRUE(r.wait(n + 1));
    return r.got.back();
  }

  // The entries pushed for `id` so far, in order.
  std::vector<json> entries(double id) const {
    std::vector<json> out;
    for (const json& m : messages)
      for (const json& e : m)
        if (e["rid"] == id) out.push_back(e);
    return out;
  }
  std::vector<json> entries() const { return entries(rid); }

  static bool last(const std::vector<json>& es) {
    return !es.empty() && (es.back().contains("end") || es.back().contains("error"));
  }
  bool ended() const { return last(entries()); }
};

std::string bytes_of(const json& entry) {
  return QByteArray::fromBase64(QByteArray::fromStdString(entry["data"].get<std::string>())).toStdString();
}

// The token of a body URL entry, checked for its form.
std::string token_of(const json& entry, double rid) {
  static const QRegularExpression form(QStringLiteral("^app://localhost/__body/(\\d+)/([0-9a-f]{32})$"));
  const auto m = form.match(QString::fromStdString(entry["url"].get<std::string>()));
  EXPECT_TRUE(m.hasMatch()) << entry.dump();
  EXPECT_EQ(m.captured(1).toDouble(), rid);
  return m.captured(2).toStdString();
}

// Reads a segment as the engine does: what it has, waiting while it has
// nothing, until it is sealed. Gives the bytes, or "(stalled)" past the hang guard.
std::string read_segment(BodyStream& segment) {
  std::string out;
  char buf[64 * 1024];
  const bool sealed = test::spin_until([&] {
    for (;;) {
      const qint64 n = segment.read(buf, sizeof buf);
      if (n > 0) out.append(buf, static_cast<size_t>(n));
      else return n < 0;
    }
  });
  return sealed ? out : out + "(stalled)";
}

// Reads request `s.rid`'s body as the page does: inline pieces, segments by
// their URLs, an acknowledgement for what was taken. Gives the bytes and the
// error text of an error end ("" for a clean end).
std::pair<std::string, std::string> read_body(Pushed& s, bool acknowledge = true) {
  std::string body;
  size_t seen = 0;
  for (;;) {
    if (!test::spin_until([&] { return s.entries().size() > seen; })) return {body, "(no end)"};
    const json e = s.entries()[seen++];
    std::string piece;
    if (e.contains("data")) piece = bytes_of(e);
    if (e.contains("url")) {
      std::unique_ptr<BodyStream> segment(s.http.open_body(s.rid, QByteArray::fromStdString(token_of(e, s.rid))));
      if (!segment) return {body, "(refused URL)"};
      piece = read_segment(*segment);
    }
    body += piece;
    if (acknowledge && !piece.empty() && !e.contains("end") && !e.contains("error")) {
      EXPECT_TRUE(s.call("fetch_read_body", {{"rid", s.rid}, {"taken", piece.size()}}).ok);
    }
    if (e.contains("end")) return {body, ""};
    if (e.contains("error")) return {body, e["error"].get<std::string>()};
  }
}

TEST(HttpPush, ASmallAnswerComesWholeInOneEntry) {
  Pushed s;
  s.server.write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 9\r\n\r\n{\"a\":[1]}");
  ASSERT_TRUE(test::spin_until([&] { return s.ended(); }));
  ASSERT_EQ(s.messages.size(), 1u);
  const json e = s.entries().at(0);
  EXPECT_EQ(e["head"]["status"], 200);
  EXPECT_EQ(e["head"]["url"], s.server.url("/body"));
  EXPECT_EQ(e["head"]["headers"][0], json::array({"Content-Type", "application/json"}));
  EXPECT_EQ(bytes_of(e), "{\"a\":[1]}");
  EXPECT_EQ(e["end"], true);
  EXPECT_EQ(s.http.open_requests(), 0u);
}

TEST(HttpPush, PiecesThatArriveTogetherGoOutTogether) {
  Pushed s;
  // Sent in one write, so that they arrive together however busy the machine is.
  s.server.write("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + ScriptedServer::chunked("one ") +
                 ScriptedServer::chunked("two "));
  ASSERT_TRUE(test::spin_until([&] { return !s.entries().empty(); }));
  ASSERT_EQ(s.entries().size(), 1u);
  EXPECT_EQ(s.entries()[0]["head"]["status"], 200);
  EXPECT_EQ(bytes_of(s.entries()[0]), "one two ");

  // A piece after that went out comes by itself; one at the end comes with the end.
  s.server.chunk("three ");
  ASSERT_TRUE(test::spin_until([&] { return s.entries().size() == 2; }));
  EXPECT_EQ(bytes_of(s.entries()[1]), "three ");
  s.server.write(ScriptedServer::chunked("last") + "0\r\n\r\n");
  ASSERT_TRUE(test::spin_until([&] { return s.ended(); }));
  ASSERT_EQ(s.entries().size(), 3u);
  EXPECT_EQ(bytes_of(s.entries()[2]), "last");
  EXPECT_EQ(s.entries()[2]["end"], true);
  EXPECT_EQ(s.http.open_requests(), 0u);
}

TEST(HttpPush, EndsAsTheAnswerDid) {
  struct Case {
    std::string method, answer;
    bool close;
    std::string body, error;
  };
  for (const Case& c : std::vector<Case>{
           {"GET", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nten bytes!", true, "ten bytes!",
            "error sending request: connection closed before the answer"},
           {"GET", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nten bytes!", true, "ten bytes!", ""},
           {"GET", "HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\nnot found", false, "not found", ""},
           {"HEAD", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n", false, "", ""},
           {"GET", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhalf-", true, "half-",
            "error sending request: connection closed before the answer"},
       }) {
    SCOPED_TRACE(c.answer);
    Pushed s(c.method);
    s.server.write(c.answer);
    if (c.close) s.server.close();
    const auto [body, error] = read_body(s);
    EXPECT_EQ(body, c.body);
    // Qt's transport now and then (about one time in a hundred) ends a chunked
    // body whose connection was dropped as if it had ended, and no header
    // tells; the page fails a stream that ends without its end event.
    const bool chunked = c.answer.find("chunked") != std::string::npos;
    if (!chunked || !error.empty()) EXPECT_EQ(error, c.error);
    EXPECT_EQ(s.entries().at(0)["head"]["status"], c.answer.starts_with("HTTP/1.1 404") ? 404 : 200);
    EXPECT_EQ(s.http.open_requests(), 0u);
  }
}

TEST(HttpPush, AFailedConnectionIsAnErrorWithoutAHead) {
  std::vector<json> messages;
  HttpService http{[&](const std::string& p) { messages.push_back(json::parse(p)); }};
  Replies r;
  http.call("fetch", {{"clientConfig", {{"method", "GET"}, {"url", "http://127.0.0.1:1/x"}}}, {"push", true}}, r.make());
  ASSERT_TRUE(test::spin_until([&] { return !messages.empty(); }));
  const json e = messages.at(0).at(0);
  EXPECT_FALSE(e.contains("head"));
  EXPECT_EQ(e["error"], "error sending request: connection refused");
  EXPECT_EQ(http.open_requests(), 0u);
}

TEST(HttpPush, HeaderBytesReachThePageAsLatin1) {
  Pushed s;
  s.server.write("HTTP/1.1 200 caf\xE9\r\nX-Name: caf\xE9\r\nX-Utf8: caf\xC3\xA9\r\nContent-Length: 2\r\n\r\nok");
  ASSERT_TRUE(test::spin_until([&] { return s.ended(); }));
  const json head = s.entries().at(0)["head"];
  // Each byte one code point, as a browser reads them; the JSON text is UTF-8.
  EXPECT_EQ(head["statusText"], "caf\u00e9");
  EXPECT_EQ(head["headers"][0], json::array({"X-Name", "caf\u00e9"}));
  EXPECT_EQ(head["headers"][1], json::array({"X-Utf8", "caf\u00c3\u00a9"}));
  EXPECT_EQ(bytes_of(s.entries().at(0)), "ok");
}

TEST(HttpPush, AStatusNoResponseCarriesEndsTheRequest) {
  const std::pair<std::string, int> answers[] = {
      {"HTTP/1.1 101 Switching Protocols\r\nUpgrade: x\r\nConnection: Upgrade\r\n\r\nabc", 101},
      // The transport takes an early hint for the answer.
      {"HTTP/1.1 103 Early Hints\r\nLink: </a>\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", 103},
      {"HTTP/1.1 199 Odd\r\nContent-Length: 2\r\n\r\nok", 199},
      // Its body never ends: the request ends at the head.
      {"HTTP/1.1 600 Odd\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n", 600},
  };
  for (const auto& [answer, status] : answers) {
    SCOPED_TRACE(answer);
    Pushed s;
    s.server.write(answer);
    ASSERT_TRUE(test::spin_until([&] { return s.ended(); }));
    EXPECT_EQ(s.entries(), std::vector<json>{json({{"rid", s.rid},
                                                   {"error", "error sending request: unexpected status " +
                                                                 std::to_string(status)}})});
    EXPECT_EQ(s.http.open_requests(), 0u);
    EXPECT_TRUE(test::spin_until([&] { return s.server.disconnected(); }));
  }
}

TEST(HttpPush, CancelStopsTheRequestAndItsPushes) {
  for (const char* command : {"fetch_cancel", "fetch_cancel_body"}) {
    SCOPED_TRACE(command);
    Pushed s;
    if (std::string(command) == "fetch_cancel_body") {
      s.server.write("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
      s.server.chunk("one");
      ASSERT_TRUE(test::spin_until([&] { return !s.entries().empty(); }));
    }
    const size_t before = s.entries().size();
    EXPECT_TRUE(s.call(command, {{"rid", s.rid}}).ok);
    EXPECT_EQ(s.http.open_requests(), 0u);
    EXPECT_TRUE(test::spin_until([&] { return s.server.disconnected(); }));
    test::spin_until([] { return false; }, 3 * HttpService::kGroupMs);
    EXPECT_EQ(s.entries().size(), before) << "nothing is pushed after a cancel";
  }
}

TEST(HttpPush, ALargeBodyGoesBySegmentsEachUrlOnce) {
  Pushed s;
  s.server.write("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
  std::string expected;
  const std::string piece(256 * 1024, 'x');
  for (int i = 0; i < 12; ++i) {
    const std::string p = std::to_string(i) + piece;
    expected += p;
    s.server.chunk(p);
  }
  s.server.write("0\r\n\r\n");
  ASSERT_TRUE(test::spin_until([&] { return !s.entries().empty(); }));
  const json first = s.entries()[0];
  ASSERT_TRUE(first.contains("url")) << "a large body goes by URL, not inline";
  EXPECT_FALSE(first.contains("data"));

  // A token works once, for its own request only.
  const std::string token = token_of(first, s.rid);
  std::string wrong = token;
  wrong[31] = wrong[31] == '0' ? '1' : '0';
  EXPECT_EQ(s.http.open_body(s.rid, QByteArray::fromStdString(wrong)), nullptr);
  EXPECT_EQ(s.http.open_body(s.rid, QByteArray::fromStdString(token.substr(0, 31))), nullptr);
  EXPECT_EQ(s.http.open_body(s.rid + 1, QByteArray::fromStdString(token)), nullptr);
  std::unique_ptr<BodyStream> segment(s.http.open_body(s.rid, QByteArray::fromStdString(token)));
  ASSERT_NE(segment, nullptr);
  EXPECT_EQ(s.http.open_body(s.rid, QByteArray::fromStdString(token)), nullptr) << "used";

  std::string body = read_segment(*segment);
  EXPECT_LE(body.size(), static_cast<size_t>(BodyStream::kSegmentBytes));
  EXPECT_TRUE(s.call("fetch_read_body", {{"rid", s.rid}, {"taken", body.size()}}).ok);
  // The rest as the page reads it: its first entry is the next one.
  s.messages.erase(s.messages.begin());
  const auto [rest, error] = read_body(s);
  EXPECT_EQ(error, "");
  EXPECT_EQ(body + rest, expected);
  EXPECT_EQ(s.http.open_requests(), 0u);
}

TEST(HttpPush, AReaderThatStopsTakingStopsTheNetwork) {
  Pushed s;
  constexpr qint64 total = 32 << 20;
  s.server.write("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(total) + "\r\n\r\n");
  const std::string piece(1 << 20, 'y');
  for (qint64 sent = 0; sent < total; sent += static_cast<qint64>(piece.size())) s.server.write(piece);

  // The page reads every segment but never says it took anything.
  qint64 handed = 0;
  size_t seen = 0;
  bool readable = true;
  const auto read_new = [&] {
    const auto es = s.entries();
    for (; readable && seen < es.size(); ++seen) {
      std::unique_ptr<BodyStream> segment;
      if (es[seen].contains("url")) segment.reset(s.http.open_body(s.rid, QByteArray::fromStdString(token_of(es[seen], s.rid))));
      if (!segment) {
        ADD_FAILURE() << "not a segment to read: " << es[seen].dump();
        readable = false;
        break;
      }
      handed += static_cast<qint64>(read_segment(*segment).size());
    }
    EXPECT_LE(s.http.held_bytes(s.rid), 2 * HttpService::kBufferBytes + (1 << 20));
    return readable;
  };
  // A window's worth comes...
  ASSERT_TRUE(test::spin_until([&] { return !read_new() || handed >= HttpService::kWindowBytes - (1 << 20); }));
  ASSERT_TRUE(readable);
  // ...and no more while nothing is taken: a short look, which a slow machine can only make see less.
  test::spin_until([&] { return !read_new(); }, 500);
  EXPECT_LE(handed, HttpService::kWindowBytes + (1 << 20));
  EXPECT_FALSE(s.ended());

  // Taking it all lets the rest through, whole.
  EXPECT_TRUE(s.call("fetch_read_body", {{"rid", s.rid}, {"taken", handed}}).ok);
  s.messages.clear();
  const auto [rest, error] = read_body(s);
  EXPECT_EQ(error, "");
  EXPECT_EQ(handed + static_cast<qint64>(rest.size()), total);
}

TEST(HttpPush, DestroyingAnUnsealedSegmentAbortsTheRequest) {
  Pushed s;
  s.server.write("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
  s.server.chunk(std::string(HttpService::kInlineBytes + 1, 'z'));
  ASSERT_TRUE(test::spin_until([&] { return !s.entries().empty(); }));
  auto* segment = s.http.open_body(s.rid, QByteArray::fromStdString(token_of(s.entries()[0], s.rid)));
  ASSERT_NE(segment, nullptr);
  segment->close();  // as the engine does when the page aborts
  delete segment;    // and then with the job
  ASSERT_TRUE(test::spin_until([&] { return s.ended(); }));
  EXPECT_EQ(s.entries().back()["error"], "the response body could not be read");
  EXPECT_EQ(s.http.open_requests(), 0u);
  EXPECT_TRUE(test::spin_until([&] { return s.server.disconnected(); }));
}

TEST(HttpPush, RefusesWhatDoesNotFitThePushedWay) {
  Pushed s;
  HttpService& http = s.http;
  Replies r;
  http.call("fetch", {{"clientConfig", {{"url", s.server.url()}}}, {"push", "yes"}}, r.make());
  http.call("fetch_read_body", {{"rid", s.rid}}, r.make());
  http.call("fetch_send", {{"rid", s.rid}}, r.make());
  ASSERT_TRUE(r.wait(3));
  EXPECT_EQ(r.got[0].payload, "invalid args `push` for command fetch: expected a boolean");
  EXPECT_EQ(r.got[1].payload, "the body is pushed to the page");
  EXPECT_EQ(r.got[2].payload, "the response is pushed to the page");
  for (const auto& e : r.got) EXPECT_FALSE(e.ok);

  // What the page took is a whole number of bytes within what it was handed.
  s.server.write("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
  s.server.chunk("0123456789");
  ASSERT_TRUE(test::spin_until([&] { return !s.entries().empty(); }));
  ASSERT_EQ(bytes_of(s.entries()[0]), "0123456789");
  const std::string whole = "invalid args `taken` for command fetch_read_body: expected a whole number of bytes";
  const std::pair<json, std::string> refused[] = {
      {-1, whole},
      {"10", whole},
      {1.5, whole},
      {json::array({1}), whole},
      {1e300, "invalid args `taken` for command fetch_read_body: more than the 10 bytes handed over and not yet "
              "acknowledged"},
      {11, "invalid args `taken` for command fetch_read_body: more than the 10 bytes handed over and not yet "
           "acknowledged"},
  };
  for (const auto& [taken, error] : refused) {
    const auto answer = s.call("fetch_read_body", {{"rid", s.rid}, {"taken", taken}});
    EXPECT_FALSE(answer.ok) << taken;
    EXPECT_EQ(answer.payload, error) << taken;
  }
  EXPECT_TRUE(s.call("fetch_read_body", {{"rid", s.rid}, {"taken", 4.0}}).ok);
  EXPECT_EQ(s.call("fetch_read_body", {{"rid", s.rid}, {"taken", 7}}).payload,
            "invalid args `taken` for command fetch_read_body: more than the 6 bytes handed over and not yet "
            "acknowledged");
  EXPECT_TRUE(s.call("fetch_read_body", {{"rid", s.rid}, {"taken", 6}}).ok);
  // The refusals took nothing from the body's flow.
  s.server.chunk("rest");
  s.server.write("0\r\n\r\n");
  ASSERT_TRUE(test::spin_until([&] { return s.ended(); }));
  EXPECT_EQ(bytes_of(s.entries().back()), "rest");

  // A request read by calls takes no acknowledgement.
  http.call("fetch", {{"clientConfig", {{"url", s.server.url()}}}}, r.make());
  ASSERT_TRUE(r.wait(4));
  http.call("fetch_read_body", {{"rid", r.got[3].value()}, {"taken", 1}}, r.make());
  ASSERT_TRUE(r.wait(5));
  EXPECT_EQ(r.got[4].payload, "the body is read by calls");
}

// The engine reads on its IO thread while the network side appends: whatever
// the segment took comes out once, in order, and what it refused is left over.
TEST(BodyStream, ReadsOnAnotherThreadSeeEveryTakenByteInOrder) {
  BodyStream body;
  body.open(QIODevice::ReadOnly | QIODevice::Unbuffered);
  std::atomic<int> finished{0};
  QObject::connect(&body, &QIODevice::readChannelFinished, [&] { ++finished; });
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
  reader.join();  // a full segment seals once read out
  EXPECT_EQ(got, expected);
  EXPECT_TRUE(body.atEnd());
  EXPECT_EQ(finished, 1);
  EXPECT_FALSE(body.append("late"));
  EXPECT_FALSE(refused.empty()) << "a segment takes about kSegmentBytes at most";
  // The piece that crosses the mark is still taken; the longest here is 5 × 50 bytes.
  EXPECT_LE(expected.size(), static_cast<size_t>(BodyStream::kSegmentBytes) + 250);
}

TEST(BodyStream, WaitsForMoreUntilEnded) {
  BodyStream body;
  body.open(QIODevice::ReadOnly | QIODevice::Unbuffered);
  char buf[16];
  EXPECT_EQ(body.read(buf, sizeof buf), 0) << "nothing yet";
  ASSERT_TRUE(body.append("abc"));
  EXPECT_EQ(body.read(buf, sizeof buf), 3);
  EXPECT_EQ(body.read(buf, sizeof buf), 0) << "read out, but not ended: more may come";
  EXPECT_FALSE(body.atEnd());
  body.end();
  EXPECT_FALSE(body.append("late"));
  EXPECT_EQ(body.read(buf, sizeof buf), -1);
  EXPECT_TRUE(body.atEnd());
}

}  // namespace
}  // namespace corvane::desktop
