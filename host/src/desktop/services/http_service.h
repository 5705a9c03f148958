#pragma once

#include <QIODevice>
#include <QMutex>
#include <QObject>
#include <QPointer>

#include <deque>
#include <map>
#include <memory>

#include "desktop/services/service.h"

class QNetworkAccessManager;
class QNetworkReply;

namespace corvane::desktop {

// The body of one request as the page reads it from its body URL. The web
// engine reads it on its own IO thread while the network side feeds it on the
// main thread, so the pieces are guarded. read() returns 0 while the body is
// still coming (readyRead announces more), atEnd() holds once the body ended
// and was read out, and a failed body makes read() return -1, which the engine
// turns into a failed read on the page.
class BodyStream : public QIODevice {
 public:
  explicit BodyStream(QObject* parent = nullptr);

  void append(const QByteArray& bytes);
  void finish(bool ok);
  // Whether the engine let go of the device (the page's read ended or was aborted).
  bool reader_gone() const;

  bool isSequential() const override { return true; }
  qint64 bytesAvailable() const override;
  bool atEnd() const override;
  qint64 size() const override { return 0; }  // not known in advance
  void close() override;

 protected:
  qint64 readData(char* data, qint64 max) override;
  qint64 writeData(const char*, qint64) override { return -1; }

 private:
  mutable QMutex mutex_;
  std::deque<QByteArray> pieces_;
  qsizetype offset_ = 0;  // into pieces_.front()
  qint64 available_ = 0;
  bool finished_ = false;
  bool failed_ = false;
  bool closed_ = false;
};

// HTTP for the page: fetch starts a request and gives its id; fetch_send waits
// for the head; fetch_read_body hands over whatever body arrived since the last
// read (waiting while nothing did); fetch_cancel and fetch_cancel_body abort.
// fetch_read_body {rid, stream: true} answers {url} instead: a one-time body URL
// on the page's own origin (see open_body) that streams the whole body without
// the base64-over-channel cost.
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

  // The body of request `rid` for its body URL's token (32 hex digits). The
  // token works once; an unknown request or token gives nullptr. The device
  // starts with what is already buffered and follows the network from there;
  // destroying it before the body ended aborts the request.
  BodyStream* open_body(double rid, QByteArrayView token);

  // Requests still held (for tests).
  size_t open_requests() const { return requests_.size(); }

 private:
  struct Request;
  void fetch(const nlohmann::json& args, const Reply& reply);
  Request* find(const nlohmann::json& args, const std::string& command, const Reply& reply);
  void read_body(Request& r, const nlohmann::json& args, const Reply& reply);
  void settle_head(Request& r);
  void settle_body(Request& r);
  void drop(double rid);

  QNetworkAccessManager* net_;
  std::map<double, std::unique_ptr<Request>> requests_;
  double next_rid_ = 1;
};

}  // namespace corvane::desktop
