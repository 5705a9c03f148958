/*
 * Drives HttpService through its call entry: fetch sends the request at once and answers with a
 * numeric rid, fetch_send answers once the response head arrives, and fetch_read_body answers with
 * base64 chunks and a done flag. fetch_cancel and fetch_cancel_body end a request at either stage.
 * A ScriptedServer on the loopback address records the raw request text and writes raw response
 * bytes back. Replies collects answers in arrival order, so r.got[i] is the i-th answer. Most
 * tests end by checking open_requests has dropped to zero.
 */
#include "desktop/services/http_service.h"

#include <gtest/gtest.h>

#include <QByteArray>

#include "desktop/support.h"

namespace corvane::desktop {
namespace {

using test::Replies;
using test::ScriptedServer;
using json = nlohmann::json;

// Builds the shape fetch reads: clientConfig holding method, url, headers as [name, value] pairs,
// and data. The POST tests pass base64 text as data, and the server then sees the decoded JSON at
// the end of the request.
json fetch_args(const std::string& url, const std::string& method = "GET", json headers = json::array(),
                json data = nullptr) {
  return {{"clientConfig", {{"method", method}, {"url", url}, {"headers", headers}, {"data", data}}}};
}

// Each body answer carries its bytes base64-encoded under "data"; this turns them back into raw
// bytes for comparing.
std::string decode(const json& chunk) {
  return QByteArray::fromBase64(QByteArray::fromStdString(chunk["data"].get<std::string>())).toStdString();
}

TEST(HttpService, StreamsTheBodyChunkByChunkAndCancelsMidway) {
  HttpService http;
  ScriptedServer server;
  Replies r;
  ASSERT_TRUE(http.call("fetch", fetch_args(server.url("/api/v1/events?token=t"), "GET",
                                            json::array({json::array({"Authorization", "Bearer t"})})),
                        r.make()));
  ASSERT_TRUE(r.wait(1));
  ASSERT_TRUE(r.got[0].ok);
  // The rid comes back as a JSON number and is passed back unchanged in every later call for this
  // request.
  const double rid = r.got[0].value().get<double>();

  // The server sees the request before fetch_send is called, so fetch itself puts it on the wire.
  ASSERT_TRUE(server.wait_request());
  EXPECT_TRUE(server.request().startsWith("GET /api/v1/events?token=t HTTP/1.1"));
  EXPECT_TRUE(server.request().contains("Authorization: Bearer t"));
  // The service adds no cookies of its own.
  EXPECT_FALSE(server.request().contains("Cookie"));

  // fetch_send is called before the head is written, so its answer has to wait for the head.
  http.call("fetch_send", {{"rid", rid}}, r.make());
  server.write("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nTransfer-Encoding: chunked\r\n\r\n");
  ASSERT_TRUE(r.wait(2));
  ASSERT_TRUE(r.got[1].ok) << r.got[1].payload;
  EXPECT_EQ(r.got[1].value()["status"], 200);
  EXPECT_EQ(r.got[1].value()["rid"], rid);

  // A read waits until bytes arrive, then gets what came since the last read.
  http.call("fetch_read_body", {{"rid", rid}}, r.make());
  // With no body bytes yet, one pass of the event loop must leave the read unanswered.
  QCoreApplication::processEvents();
  EXPECT_EQ(r.got.size(), 2u);
  server.chunk("event: status\ndata: {\"a\":");
  ASSERT_TRUE(r.wait(3));
  EXPECT_EQ(decode(r.got[2].value()), "event: status\ndata: {\"a\":");
  EXPECT_EQ(r.got[2].value()["done"], false);

  // This chunk arrives before the read is made, so the read is answered at once from the bytes
  // already buffered.
  server.chunk("1}\n\n");
  http.call("fetch_read_body", {{"rid", rid}}, r.make());
  ASSERT_TRUE(r.wait(4));
  EXPECT_EQ(decode(r.got[3].value()), "1}\n\n");

  // Cancelling the body answers a waiting read and ends the connection.
  http.call("fetch_read_body", {{"rid", rid}}, r.make());
  // Cancelling with a read pending gives two answers: the read fails (got[4]) and the cancel
  // itself succeeds (got[5]).
  http.call("fetch_cancel_body", {{"rid", rid}}, r.make());
  ASSERT_TRUE(r.wait(6));
  EXPECT_FALSE(r.got[4].ok);
  EXPECT_TRUE(r.got[5].ok);
  EXPECT_EQ(http.open_requests(), 0u);
  EXPECT_TRUE(test::spin_until([&] { return server.disconnected(); }));
}

TEST(HttpService, ErrorStatusIsAnAnswerAndRedirectsAreNotFollowed) {
  // A 404 status and a 302 status are both normal answers to fetch_send. The 302 points at port 1,
  // where nothing listens, so following it would have failed.
  for (const auto& [head, status] : std::vector<std::pair<std::string, int>>{
           {"HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\nnot found", 404},
           {"HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:1/x\r\nContent-Length: 0\r\n\r\n", 302},
       }) {
    HttpService http;
    ScriptedServer server;
    Replies r;
    http.call("fetch", fetch_args(server.url("/x"), "POST", json::array(), "eyJhIjoxfQ=="), r.make());
    ASSERT_TRUE(r.wait(1));
    const double rid = r.got[0].value().get<double>();
    ASSERT_TRUE(server.wait_request());
    EXPECT_TRUE(server.request().endsWith("{\"a\":1}"));
    // Here the head is written before fetch_send is called, so a head that has already arrived
    // must also be delivered.
    server.write(head);
    http.call("fetch_send", {{"rid", rid}}, r.make());
    ASSERT_TRUE(r.wait(2));
    ASSERT_TRUE(r.got[1].ok) << r.got[1].payload;
    EXPECT_EQ(r.got[1].value()["status"], status);

    std::string body;
    bool done = false;
    // Reads until done is set; an error answer or a missing answer fails the assertions instead of
    // looping.
    while (!done) {
      size_t before = r.got.size();
      http.call("fetch_read_body", {{"rid", rid}}, r.make());
      ASSERT_TRUE(r.wait(before + 1));
      ASSERT_TRUE(r.got.back().ok);
      body += decode(r.got.back().value());
      done = r.got.back().value()["done"];
    }
    // The 404 body matches its Content-Length of 9. The 302 has length 0, so its body is empty.
    EXPECT_EQ(body, status == 404 ? "not found" : "");
    EXPECT_EQ(http.open_requests(), 0u);
  }
}

// Reads the body to its end; returns the bytes and the error text, if any.
std::pair<std::string, std::string> read_to_end(HttpService& http, Replies& r, double rid) {
  std::string body;
  for (;;) {
    const size_t before = r.got.size();
    http.call("fetch_read_body", {{"rid", rid}}, r.make());
    // Gives up with "no answer" if a read goes unanswered, so a stalled read cannot loop forever.
    if (!r.wait(before + 1)) return {body, "no answer"};
    // The bytes gathered so far are returned with the error text, so a short body still shows what
    // did arrive.
    if (!r.got.back().ok) return {body, r.got.back().payload};
    body += decode(r.got.back().value());
    if (r.got.back().value()["done"]) return {body, ""};
  }
}

TEST(HttpService, ABodyShortOfItsLengthFailsTheRead) {
  struct Case {
    std::string method, head, body, error;
  };
  // 100 announced with 10 sent must fail the read. Exactly 10 must end cleanly. HEAD with 100
  // announced and no body must also end cleanly, since a HEAD answer has no body.
  for (const Case& c : std::vector<Case>{
           {"GET", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n", "ten bytes!", "connection closed before the answer"},
           {"GET", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n", "ten bytes!", ""},
           {"HEAD", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n", "", ""},
       }) {
    HttpService http;
    ScriptedServer server;
    Replies r;
    http.call("fetch", fetch_args(server.url("/x"), c.method), r.make());
    ASSERT_TRUE(r.wait(1));
    const double rid = r.got[0].value().get<double>();
    ASSERT_TRUE(server.wait_request());
    http.call("fetch_send", {{"rid", rid}}, r.make());
    server.write(c.head + c.body);
    ASSERT_TRUE(r.wait(2));
    ASSERT_TRUE(r.got[1].ok) << r.got[1].payload;
    // The server closes after the head is taken; a short body can only be detected once the
    // connection ends.
    server.close();
    const auto [body, error] = read_to_end(http, r, rid);
    EXPECT_EQ(body, c.body) << c.head;
    if (c.error.empty()) EXPECT_EQ(error, "") << c.head;
    else EXPECT_NE(error.find(c.error), std::string::npos) << c.head << " gave " << error;
  }
}

TEST(HttpService, TransportFailuresAndBadArguments) {
  HttpService http;
  Replies r;
  // Nothing listens on port 1.
  http.call("fetch", fetch_args("http://127.0.0.1:1/api/v1/status"), r.make());
  ASSERT_TRUE(r.wait(1));
  // The rid goes back as the JSON value taken from the answer.
  http.call("fetch_send", {{"rid", r.got[0].value()}}, r.make());
  ASSERT_TRUE(r.wait(2));
  EXPECT_FALSE(r.got[1].ok);
  // Transport errors must not repeat the host or URL.
  EXPECT_EQ(r.got[1].payload.find("127.0.0.1"), std::string::npos) << "no URL in error texts";

  // An ftp URL, a clientConfig that is not an object, an unknown rid and a missing rid each get an
  // error answer (got[2] to got[5]).
  http.call("fetch", fetch_args("ftp://127.0.0.1/x"), r.make());
  http.call("fetch", {{"clientConfig", 1}}, r.make());
  http.call("fetch_send", {{"rid", 999}}, r.make());
  http.call("fetch_read_body", json::object(), r.make());
  ASSERT_TRUE(r.wait(6));
  for (size_t i = 2; i < 6; ++i) EXPECT_FALSE(r.got[i].ok) << i;
  // An unknown command name makes call itself return false.
  EXPECT_FALSE(http.call("nope", json::object(), r.make()));
}

TEST(HttpService, HeadsReadByCallsCarryLatin1AndOnlyFinalStatusesAResponseTakes) {
  struct Case {
    std::string answer;
    std::string error;  // of fetch_send; none when it answers
  };
  // The 0xE9 bytes in the status text and header value are read as Latin-1 and come out as é in
  // the JSON. A 101 is not a final status, so fetch_send fails instead of answering with it.
  const Case cases[] = {
      {"HTTP/1.1 200 caf\xE9\r\nX-Name: caf\xE9\r\nContent-Length: 0\r\n\r\n", ""},
      {"HTTP/1.1 101 Switching Protocols\r\nUpgrade: x\r\nConnection: Upgrade\r\n\r\n",
       "error sending request: unexpected status 101"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    HttpService http;
    ScriptedServer server;
    Replies r;
    http.call("fetch", fetch_args(server.url()), r.make());
    ASSERT_TRUE(r.wait(1));
    const double rid = r.got[0].value().get<double>();
    ASSERT_TRUE(server.wait_request());
    http.call("fetch_send", {{"rid", rid}}, r.make());
    server.write(c.answer);
    ASSERT_TRUE(r.wait(2));
    if (c.error.empty()) {
      ASSERT_TRUE(r.got[1].ok) << r.got[1].payload;
      EXPECT_EQ(r.got[1].value()["statusText"], "caf\u00e9");
      EXPECT_EQ(r.got[1].value()["headers"][0], json::array({"X-Name", "caf\u00e9"}));
    } else {
      EXPECT_FALSE(r.got[1].ok);
      EXPECT_EQ(r.got[1].payload, c.error);
    }
    // The body read ends the request either way.
    const auto [body, error] = read_to_end(http, r, rid);
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(http.open_requests(), 0u);
  }
}

TEST(HttpService, CancelBeforeTheHead) {
  HttpService http;
  ScriptedServer server;
  Replies r;
  http.call("fetch", fetch_args(server.url()), r.make());
  ASSERT_TRUE(r.wait(1));
  const double rid = r.got[0].value().get<double>();
  ASSERT_TRUE(server.wait_request());
  http.call("fetch_send", {{"rid", rid}}, r.make());
  // Cancelling while fetch_send waits answers that send with "request cancelled" (got[1]); the
  // cancel itself succeeds (got[2]).
  http.call("fetch_cancel", {{"rid", rid}}, r.make());
  ASSERT_TRUE(r.wait(3));
  EXPECT_FALSE(r.got[1].ok);
  EXPECT_EQ(r.got[1].payload, "request cancelled");
  EXPECT_TRUE(r.got[2].ok);
  EXPECT_EQ(http.open_requests(), 0u);
}

TEST(HttpService, RefusesARequestThatWouldSplitBeforeSendingIt) {
  HttpService http;
  ScriptedServer server;
  Replies r;
  // Covers a value with CR LF, a method with CR LF, a forbidden Host header and a header value
  // that is a number rather than a string.
  const json bad[] = {
      fetch_args(server.url("/bad"), "GET", json::array({json::array({"X-Token", "b\r\nInjected: 1"})})),
      fetch_args(server.url("/bad"), "GET\r\nInjected: 1"),
      fetch_args(server.url("/bad"), "GET", json::array({json::array({"Host", "elsewhere"})})),
      fetch_args(server.url("/bad"), "GET", json::array({json::array({"X-Token", 5})})),
  };
  for (const json& args : bad) http.call("fetch", args, r.make());
  ASSERT_TRUE(r.wait(4));
  // Only the first three texts are fixed; the numeric value only has to fail.
  EXPECT_EQ(r.got[0].payload, "invalid header value for \"X-Token\": holds a carriage return, line feed or NUL");
  EXPECT_EQ(r.got[1].payload, "invalid method: not an HTTP token");
  EXPECT_EQ(r.got[2].payload, "forbidden header name \"Host\": the host sets it");
  for (const auto& got : r.got) {
    EXPECT_FALSE(got.ok);
    EXPECT_EQ(got.payload.find("127.0.0.1"), std::string::npos) << "no URL in error texts";
  }
  EXPECT_EQ(http.open_requests(), 0u);

  // The first request the server sees is the good one that follows.
  http.call("fetch", fetch_args(server.url("/good")), r.make());
  ASSERT_TRUE(r.wait(5));
  ASSERT_TRUE(r.got[4].ok) << r.got[4].payload;
  ASSERT_TRUE(server.wait_request());
  // The first request the server sees is /good, so none of the refused requests reached the wire.
  EXPECT_TRUE(server.request().startsWith("GET /good HTTP/1.1\r\n"));
  EXPECT_FALSE(server.request().contains("Injected"));
  EXPECT_FALSE(server.request().contains("/bad"));
  // The good request is cancelled without sending it, so the test leaves nothing open.
  http.call("fetch_cancel", {{"rid", r.got[4].value()}}, r.make());
  ASSERT_TRUE(r.wait(6));
}

}  // namespace
}  // namespace corvane::desktop
