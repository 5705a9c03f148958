#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>

#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "desktop/services/service.h"

namespace corvane::test {

// How long a wait for something that should happen goes on before the test
// gives up: it only ends a hang, so it is far longer than a loaded machine needs.
inline constexpr int kHangGuardMs = 60000;

// Runs the event loop until `done` holds or `ms` pass.
inline bool spin_until(const std::function<bool()>& done, int ms = kHangGuardMs) {
  QElapsedTimer t;
  t.start();
  while (!done() && t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  return done();
}

// Collects the replies of service calls.
struct Replies {
  struct Entry {
    bool ok;
    std::string payload;
    nlohmann::json value() const { return nlohmann::json::parse(payload); }
  };
  std::vector<Entry> got;
  desktop::Reply make() {
    return [this](bool ok, std::string payload) { got.push_back({ok, std::move(payload)}); };
  }
  bool wait(size_t n) { return spin_until([&] { return got.size() >= n; }); }
};

// A one-connection HTTP server on loopback whose answer the test writes by hand.
class ScriptedServer : public QObject {
 public:
  ScriptedServer() {
    server_.listen(QHostAddress::LocalHost, 0);
    QObject::connect(&server_, &QTcpServer::newConnection, this, [this] {
      socket_ = server_.nextPendingConnection();
      QObject::connect(socket_, &QTcpSocket::readyRead, this, [this] { request_ += socket_->readAll(); });
    });
  }
  quint16 port() const { return server_.serverPort(); }
  std::string url(const std::string& path = "/") const {
    return "http://127.0.0.1:" + std::to_string(port()) + path;
  }
  bool wait_request() {
    return spin_until([&] { return socket_ != nullptr && request_.contains("\r\n\r\n"); });
  }
  void write(const std::string& bytes) {
    socket_->write(bytes.data(), static_cast<qint64>(bytes.size()));
    socket_->flush();
  }
  // `data` as one chunk of a chunked body.
  static std::string chunked(const std::string& data) {
    char size[32];
    snprintf(size, sizeof size, "%zx\r\n", data.size());
    return size + data + "\r\n";
  }
  void chunk(const std::string& data) { write(chunked(data)); }
  void close() { socket_->disconnectFromHost(); }
  QByteArray request() const { return request_; }
  bool disconnected() const { return socket_ == nullptr || socket_->state() == QAbstractSocket::UnconnectedState; }

 private:
  QTcpServer server_;
  QTcpSocket* socket_ = nullptr;
  QByteArray request_;
};

}  // namespace corvane::test
