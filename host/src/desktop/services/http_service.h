#pragma once

#include <QIODevice>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QThread>
#include <QCoreApplication>

#include <deque>
#include <functional>
#include <map>
#include <memory>

#include "desktop/services/service.h"

class QNetworkAccessManager;
class QNetworkReply;

namespace corvane::desktop {

// One segment of a request's body as the page reads it from a body URL. The
// web engine reads it on its own IO thread while the network side feeds it on
// the main thread, so the pieces are guarded. read() gives what arrived and 0
// while nothing did (readyRead announces more). A read that finds nothing left
// after bytes were handed over (or after end()) seals the segment: it returns
// -1 with atEnd() true, which the engine takes as the end of a sequential
// device's response. A segment takes at most about kSegmentBytes: append()
// refuses bytes once it holds that much or is sealed, and those bytes belong to
// the next segment.
class BodyStream : public QIODevice {
 public:
  static constexpr qint64 kSegmentBytes = 1 << 20;

  // `gone` runs when the device is destroyed, with whether the segment was sealed.
  explicit BodyStream(std::function<void(bool sealed)> gone = {}, QObject* parent = nullptr);
  ~BodyStream() override;

  bool append(const QByteArray& bytes);  // false: not taken
  void end();                            // nothing more comes for this segment
  bool sealed() const;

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
};

// HTTP for the page: fetch starts a request and gives its id; fetch_send waits
// for the head; fetch_read_body hands over whatever body arrived since the last
// read (waiting while nothing did); fetch_cancel and fetch_cancel_body abort.
// fetch_read_body {rid, stream: true} answers {url} instead: a one-time URL on
// the page's own origin (see open_body) whose response is the next segment of
// the body, as raw bytes; once the body ended it answers like a plain read
// ({data: "", done: true}, or the transport error).
// No redirects are followed, nothing is cached, no cookies are kept, loopback
// goes without a proxy, and URLs are never logged. The URL scope is checked
// before fetch runs.
class HttpService : public QObject, public Service {
  Q_OBJECT

 public:
  explicit HttpService(QObject* parent = nullptr);
  ~HttpService() override;

  std::string name() const override { return "http"; }
  bool call(const std::string& command, const nlohmann::json& args, const Reply& reply) override;

  // The next body segment of request `rid` for its URL's token (32 hex
  // digits). A token works once; an unknown request or token gives nullptr.
  // The segment starts with what is already buffered and follows the network
  // until it is sealed; destroying it before that (the page aborted its read)
  // aborts the request.
  BodyStream* open_body(double rid, QByteArrayView token);

  // Requests still held (for tests).
  size_t open_requests() const { return requests_.size(); }

 private:
  struct Request;
  void fetch(const nlohmann::json& args, const Reply& reply);
  Request* find(const nlohmann::json& args, const std::string& command, const Reply& reply);
  void read_body(Request& r, const nlohmann::json& args, const Reply& reply);
  void take(Request& r, const QByteArray& bytes);
  void settle_head(Request& r);
  void settle_body(Request& r);
  void drop(double rid);

  QNetworkAccessManager* net_;
  std::map<double, std::unique_ptr<Request>> requests_;
  double next_rid_ = 1;
};

}  // namespace corvane::desktop
