#pragma once

#include <QIODevice>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "desktop/services/service.h"

class QNetworkAccessManager;
class QNetworkReply;

namespace corvane::desktop {

// One segment of a request's body as the page reads it from a body URL. The
// web engine reads it on its own IO thread while the network side feeds it on
// the main thread, so the pieces are guarded. read() gives what arrived and 0
// while nothing did (readyRead announces more). Once end() was called, or the
// segment took kSegmentBytes, a read that finds nothing left seals it: it
// returns -1 with atEnd() true, which the engine takes as the end of a
// sequential device's response, and readChannelFinished() is emitted (on the
// reading thread). append() refuses bytes once the segment holds
// kSegmentBytes, ended or is sealed; those bytes belong to the next segment.
// room() says how much more it takes before it is full.
class BodyStream : public QIODevice {
 public:
  static constexpr qint64 kSegmentBytes = 1 << 20;

  // `gone` runs when the device is destroyed, with whether the segment was sealed.
  explicit BodyStream(std::function<void(bool sealed)> gone = {}, QObject* parent = nullptr);
  ~BodyStream() override;

  bool append(const QByteArray& bytes);  // false: not taken
  void end();                            // nothing more comes for this segment
  bool sealed() const;
  qint64 room() const;                   // bytes it still takes
  bool full() const { return room() == 0; }  // takes nothing more: ended, sealed or at its size

  bool isSequential() const override { return true; }
  qint64 bytesAvailable() const override;
  bool atEnd() const override { return sealed(); }
  qint64 size() const override { return 0; }  // not known in advance

 protected:
  qint64 readData(char* data, qint64 max) override;
  qint64 writeData(const char*, qint64) override { return -1; }

 private:
  std::function<void(bool)> gone_;
  mutable QMutex mutex_;
  std::deque<QByteArray> pieces_;
  qsizetype offset_ = 0;  // into pieces_.front()
  qint64 available_ = 0;
  qint64 taken_ = 0;      // bytes appended in all
  bool ended_ = false;
  bool sealed_ = false;

  bool full_locked() const { return sealed_ || ended_ || taken_ >= kSegmentBytes; }  // mutex_ held
};

// HTTP for the page. fetch starts a request and gives its id. The page then
// either reads it by calls (fetch_send waits for the head, fetch_read_body
// hands over whatever body arrived since the last read) or, when fetch was
// asked with push: true, gets everything pushed: head, body and end of every
// such request go out together, grouped over kGroupMs, as one host event
// "http-response" (see docs/bridge.md). A small body goes inline, as base64;
// a larger one as a one-time URL on the page's own origin (see open_body)
// whose response carries the body's next segment as raw bytes. The page
// acknowledges what it has taken (fetch_read_body {rid, taken}); at most
// kWindowBytes go out unacknowledged, and past kBufferBytes held the host
// stops reading the network. fetch_cancel and fetch_cancel_body abort.
// No redirects are followed, nothing is cached, no cookies are kept, loopback
// goes without a proxy, and URLs are never logged. The URL scope is checked
// before fetch runs.
class HttpService : public QObject, public Service {
  Q_OBJECT

 public:
  static constexpr int kGroupMs = 50;                  // what arrives within this goes out together
  static constexpr qsizetype kInlineBytes = 64 << 10;  // more held than this goes by a body URL
  static constexpr qint64 kBufferBytes = 1 << 20;      // held per request before the network waits
  static constexpr qint64 kWindowBytes = 4 << 20;      // handed over and not yet acknowledged
  static constexpr int kSegmentIdleMs = 20;            // a segment ends when nothing came for this long
  static constexpr int kSegmentMaxMs = 100;            // or when it has been open this long

  // Sends the event "http-response" with the JSON text of its payload.
  using Push = std::function<void(const std::string& payload_json)>;

  explicit HttpService(Push push = {}, QObject* parent = nullptr);
  ~HttpService() override;

  std::string name() const override { return "http"; }
  bool call(const std::string& command, const nlohmann::json& args, const Reply& reply) override;

  // The next body segment of request `rid` for its URL's token (32 hex
  // digits). A token works once; an unknown request or token gives nullptr.
  // The segment starts with what is already held and follows the network
  // until the host ends it (idle, old, full, or the body ended); destroying it
  // before it was sealed (the page aborted its read) aborts the request.
  BodyStream* open_body(double rid, QByteArrayView token);

  // Requests still held, and the body bytes held for one of them (taken from
  // the network or waiting in the network's buffer), for tests.
  size_t open_requests() const { return requests_.size(); }
  qint64 held_bytes(double rid) const;

 private:
  struct Request;
  void fetch(const nlohmann::json& args, const Reply& reply);
  Request* find(const nlohmann::json& args, const std::string& command, const Reply& reply);
  void read_body(Request& r, const nlohmann::json& args, const Reply& reply);
  void pump(Request& r);
  void on_data(Request& r);
  void settle_head(Request& r);
  void settle_body(Request& r);
  void feed_segment(Request& r);
  void segment_sealed(double rid, const BodyStream* which);
  void schedule(bool soon);
  void flush();
  std::optional<nlohmann::ordered_json> news(Request& r);
  void drop(double rid);
  void halt(Request& r, std::string error);  // aborts the network side; what was held goes
  void refuse_head(Request& r);

  Push push_;
  QNetworkAccessManager* net_;
  QTimer flush_timer_;
  std::map<double, std::unique_ptr<Request>> requests_;
  double next_rid_ = 1;
};

}  // namespace corvane::desktop
